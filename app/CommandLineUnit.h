#pragma once
// The command line of VorskPolice. Everything else is configured in Option.ini.

#include <cstdint>
#include <stdexcept>
#include <string>

struct TCommandLine {
    bool Help = false;
    bool Headless = false;
    bool SetDefaultPassword = false;
    // The interface mode to run; chosen before any window exists.
    int32_t Mode = 2;
};

class TCommandLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws TCommandLineError for an unknown or misplaced argument.
TCommandLine ParseCommandLine(int argc, const char* const* argv);

// The --help text (UTF-8).
std::string UsageText();
