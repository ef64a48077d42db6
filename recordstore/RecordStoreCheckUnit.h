#pragma once
// A look at a record store file that changes nothing: whether the server could use it.
// VorskPolice --check calls it; the store itself opens its file with
// TRecordStoreConnection.

#include <string>

// What stands in the way of using the existing record store file fileName (native path):
// the empty text when it opens and holds the tables T_Room and T_IssueCardRecord with every
// column of the schema the program creates (RecordStoreSchema); otherwise the cause
// (code-page text, the database's own message where it gave one). Extra tables and columns
// are no fault.
//
// Changes no file: the file is opened read-only, and while nobody has its write-ahead log
// (no "-wal" beside it) as an unchanging file, so that neither a log nor a shared-memory
// file is created beside it. Any thread; uses connections of its own, closed on return.
std::string RecordStoreFault(const std::string& fileName);
