#pragma once
// The schema of a new record store (doorlock/schema/sqlite.sql, built into the program):
// SQL statements separated by ";", with "--" comment lines.

extern const char* const RecordStoreSchema;
