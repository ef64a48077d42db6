#include "CommandLineUnit.h"

#include <string_view>

TCommandLine ParseCommandLine(int argc, const char* const* argv) {
    TCommandLine result;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h")
            result.Help = true;
        else if (arg == "--headless")
            result.Headless = true;
        else if (arg == "--set-default-password")
            result.SetDefaultPassword = true;
        else
            throw TCommandLineError("unknown argument: " + std::string(arg));
    }
    if (result.SetDefaultPassword && result.Headless)
        throw TCommandLineError("--set-default-password cannot be combined with --headless");
    return result;
}

std::string UsageText() {
    return R"(Usage: VorskPolice [--headless] | --set-default-password | --help

Front-desk interface server: answers the PMS on TCP, one XML request ended by a NUL byte
and one XML response ended by a NUL byte per connection. Runs the police interface with
the ID card reader (libVorsk.so next to the program).

  (no option)              the main window; closing it asks for the administrator password
  --headless               no window: the start and stop lines go to standard output,
                           SIGINT or SIGTERM stop the listener and end the program (status 0);
                           for running as a service
  --set-default-password   reads a new installation default administrator password (twice
                           from a terminal, once from standard input otherwise) and stores
                           its hash in Install.ini next to the program; it applies while
                           Option.ini holds no "Password" key
  --help                   this text

Files next to the program: Option.ini (settings), yyyymmdd.LOG (daily log), Install.ini
(installation default password), libVorsk.so (reader library).
)";
}
