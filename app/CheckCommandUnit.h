#pragma once
// VorskPolice --check: without starting the listener, reports what the server would run
// with and what stands in the way of a start. Reads; never writes, creates or deletes a file
// and writes no log entry.

#include <iosfwd>
#include <string>

#include "CommandLineUnit.h"

// Writes the report (UTF-8) for the program folder (ending in "/") and the mode and driver
// of the command line. Returns the exit status: 0 when nothing stands in the way, 1
// otherwise.
int RunCheckCommand(const std::string& folder, const TCommandLine& commandLine, std::ostream& out);
