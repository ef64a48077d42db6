#pragma once
// VorskPolice --create-record-store: creates the door lock record store Client.mdb in the
// given folder, with both tables; refuses when the file exists.

#include <iosfwd>
#include <string>

// Creates folder + "Client.mdb" and says so on output, or says why not on errors. Returns
// the process exit status: 0 created, 1 refused or failed.
int RunCreateRecordStoreCommand(const std::string& folder, std::ostream& output,
                                std::ostream& errors);
