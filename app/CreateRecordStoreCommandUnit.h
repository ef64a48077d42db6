#pragma once
// VorskPolice --create-record-store: creates the door lock record store that Option.ini's
// [RecordStore] names, with both tables: Client.mdb in the given folder (refused when the
// file exists), or the tables in the PostgreSQL database (refused when either exists).

#include <iosfwd>
#include <string>

// Creates the store and says so on output, or says why not on errors. Returns
// the process exit status: 0 created, 1 refused or failed.
int RunCreateRecordStoreCommand(const std::string& folder, std::ostream& output,
                                std::ostream& errors);
