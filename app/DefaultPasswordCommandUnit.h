#pragma once
// VorskPolice --set-default-password: stores the installation's default administrator
// password (as a hash) in Install.ini in the given folder.

#include <iosfwd>
#include <string>

// Reads the password twice from a terminal (without echo), or once from standard input
// otherwise, and stores it; an empty password is refused. Run by root in a folder of another
// owner, the process becomes that owner first (for good: call it last). Returns the process
// exit status.
int RunDefaultPasswordCommand(const std::string& folder);

// The same with the input given: reads one line from input (UTF-8), stores it. For tests and
// for input that is not a terminal. Messages go to output. Returns the exit status.
int StoreDefaultPasswordFrom(std::istream& input, std::ostream& output, const std::string& folder);
