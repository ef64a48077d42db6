#pragma once
// VorskPolice --check: without starting the listener, reports what the server would run
// with and what stands in the way of a start: the settings in force, then a table of checks
// (the port, the program folder, the mode's reader library or driver, the record store, the
// peer list, the log retention), each a small function. Reads; never writes, creates or
// deletes a file of the program folder and writes no log entry. A driver is opened, as at a
// start, but for an empty scratch folder of its own that is removed afterwards.

#include <iosfwd>
#include <string>

#include "CommandLineUnit.h"

// Writes the report (UTF-8) for the program folder (ending in "/") and the mode and driver
// of the command line. Returns the exit status: 0 when nothing stands in the way, 1
// otherwise.
int RunCheckCommand(const std::string& folder, const TCommandLine& commandLine, std::ostream& out);
