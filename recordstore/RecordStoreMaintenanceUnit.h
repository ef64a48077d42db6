#pragma once
// The record store's maintenance for any location, outside the server's own use of it:
// creating the store, checking whether the server could use it, and a consistent copy (a
// backup). Each says how it went the same way, with a TMaintenanceResult, and changes nothing
// but what it is for. Any thread; each call uses connections of its own, closed on return.
//
// The backup: a copy of the SQLite store made with SQLite's online backup API while the
// server runs: one read transaction on the store (in WAL mode the server's writes go on
// meanwhile), so the copy is the store as it was at one moment, every committed issue record
// of that moment included. Copying Client.mdb with cp is not safe: the newest transactions may
// still sit in Client.mdb-wal, and a file copied while pages change can be torn. The copy is
// a new file, readable and writable by its owner only (created with O_EXCL, so an existing
// file is refused and left as it is), checked with "pragma integrity_check" before success is
// reported, and removed again on any failure. The store is opened read-only. A PostgreSQL
// store is not copied: pg_dump does that (the error says how).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "RecordStoreLocationUnit.h"

// How a maintenance call went.
struct TMaintenanceResult {
    bool Ok = false;
    // Why not, when not Ok: the database's and the settings' words in the code page, paths
    // and the system's messages as they are (file system bytes).
    std::string Error;
    // CheckRecordStore of an SQLite location: there is no file at all (Error says so).
    bool Missing = false;
    // BackupRecordStore: the copy's pages, when Ok.
    int64_t Pages = 0;
};

// Creates the store at location with both tables from the program's schema: on SQLite the
// file (mode 0600), refused when it exists; on PostgreSQL the tables in the database, refused
// when T_Room or T_IssueCardRecord exists there already. A failure leaves no new file.
TMaintenanceResult CreateRecordStore(const TRecordStoreLocation& location);

// How far CheckRecordStore looks at an SQLite file.
enum class TRecordStoreCheckScope {
    Presence,  // only whether the file is there (nothing is opened)
    Use        // whether the server could use it
};

// Whether the store at location could be used. Changes nothing.
//
// SQLite: Missing when there is no file. With scope Use, Ok when the file opens, holds the
// tables T_Room and T_IssueCardRecord with every column of the schema the program creates
// (extra tables and columns are no fault), and may be read and written by this process;
// otherwise the first cause. The file is opened read-only, and while nobody has its
// write-ahead log (no "-wal" beside it) as an unchanging file, so that neither a log nor a
// shared-memory file is created beside it.
//
// PostgreSQL (scope has no meaning): connects, as the store does, and checks that both tables
// are there; a server that cannot be reached is given up after RecordStoreConnectSeconds.
TMaintenanceResult CheckRecordStore(const TRecordStoreLocation& location,
                                    TRecordStoreCheckScope scope = TRecordStoreCheckScope::Use);

struct TRecordStoreBackup {
    // How long a busy store (another connection's lock, a WAL recovery) is waited for, in
    // short retries, before the copy is given up.
    std::chrono::milliseconds BusyWait = std::chrono::seconds(30);
};

// Copies the SQLite store of location to target (a path; a relative one is taken relative
// to the working directory). Pages is the copy's size when Ok.
TMaintenanceResult BackupRecordStore(const TRecordStoreLocation& location,
                                     const std::string& target,
                                     const TRecordStoreBackup& settings = {});

// The pg_dump command that takes a backup of the PostgreSQL store of location into target,
// its arguments quoted for a POSIX shell where they need it.
std::string PgDumpCommand(const TRecordStoreLocation& location, const std::string& target);

// The lines of location's rejected file (the issue records the database refused, kept for a
// person to look at): its whole records and its cut-off or damaged lines together; 0 when
// there is no file. Throws std::runtime_error (code-page text) when the file is there but
// cannot be read.
std::size_t RefusedRecordLines(const TRecordStoreLocation& location);
