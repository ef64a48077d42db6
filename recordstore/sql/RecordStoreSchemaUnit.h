#pragma once
// The schemas of a new record store (recordstore/schema/sqlite.sql and postgresql.sql, built into
// the program): SQL statements separated by ";", with "--" comment lines.

extern const char* const RecordStoreSchema;
extern const char* const PostgreSqlRecordStoreSchema;
