#pragma once
// A consistent copy of the SQLite record store while the server runs, made with SQLite's
// online backup API: one read transaction on the store (in WAL mode the server's writes go
// on meanwhile), so the copy is the store as it was at one moment, every committed issue
// record of that moment included. Copying Client.mdb with cp is not safe: the newest
// transactions may still sit in Client.mdb-wal, and a file copied while pages change can be
// torn.
//
// The copy is a new file, readable and writable by its owner only (created with O_EXCL, so
// an existing file is refused and left as it is), checked with "pragma integrity_check"
// before success is reported, and removed again on any failure. The store is opened
// read-only. A PostgreSQL store is not copied: pg_dump does that (the message says how).
//
// Messages are plain text with the paths as given (file system bytes).

#include <chrono>
#include <cstdint>
#include <string>

#include "RecordStoreLocationUnit.h"

struct TRecordStoreBackup {
    // How long a busy store (another connection's lock, a WAL recovery) is waited for, in
    // short retries, before the copy is given up.
    std::chrono::milliseconds BusyWait = std::chrono::seconds(30);
};

struct TRecordStoreBackupResult {
    bool Ok = false;
    std::string Error;  // why not, when not Ok
    int64_t Pages = 0;  // the copy's pages, when Ok
};

// Copies the SQLite store of location to target (a path; a relative one is taken relative
// to the working directory).
TRecordStoreBackupResult BackupRecordStore(const TRecordStoreLocation& location,
                                           const std::string& target,
                                           const TRecordStoreBackup& settings = {});

// The pg_dump command that takes a backup of the PostgreSQL store of location into target,
// its arguments quoted for a POSIX shell where they need it.
std::string PgDumpCommand(const TRecordStoreLocation& location, const std::string& target);
