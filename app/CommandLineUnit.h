#pragma once
// The command line of VorskPolice. Everything else is configured in Option.ini.

#include <cstdint>
#include <stdexcept>
#include <string>

struct TCommandLine {
    bool Help = false;
    bool Version = false;
    // --check: report the settings in force and what stands in the way of a start, then end.
    bool Check = false;
    bool Headless = false;
    bool SetDefaultPassword = false;
    // --create-record-store: create Client.mdb next to the program and end.
    bool CreateRecordStore = false;
    // --backup-record-store FILE: copy the SQLite record store, also while the server runs,
    // into this new file (made absolute against the working folder), and end. Empty: none.
    std::string BackupRecordStoreFile;
    // The interface mode to run (1 door lock, 2 police, 3 member card); chosen before any
    // window exists. --mode doorlock|police|member.
    int32_t Mode = 2;
    // --driver FILE: the driver plug-in of the door lock or member card device, made
    // absolute against the working folder. Empty: the mode's device slot stays empty.
    std::string DriverFile;
};

class TCommandLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws TCommandLineError for an unknown or misplaced argument.
TCommandLine ParseCommandLine(int argc, const char* const* argv);

// The --help text (UTF-8).
std::string UsageText();
