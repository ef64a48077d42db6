#pragma once
// VorskPolice --backup-record-store FILE: a consistent copy of the SQLite record store that
// Option.ini's [RecordStore] names (Client.mdb in the given folder), also while the server
// runs, into the new file FILE. A PostgreSQL store is not copied; the message gives the
// pg_dump command that does it.

#include <iosfwd>
#include <string>

// Makes the copy and says so on output, or says why not on errors. Returns the process
// exit status: 0 copied and checked, 1 refused or failed (nothing left at FILE then).
int RunBackupRecordStoreCommand(const std::string& folder, const std::string& file,
                                std::ostream& output, std::ostream& errors);
