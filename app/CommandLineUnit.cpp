/*
 * Turns the program's arguments into a TCommandLine and holds the usage text. Parsing has two
 * stages: the loop records each option as it comes, then the combination rules look at the
 * completed result, so the order of the options does not matter to them. Refusals are thrown as
 * TCommandLineError, so a caller never receives a result that breaks one of these rules.
 */
#include "CommandLineUnit.h"

#include <filesystem>
#include <string_view>

#include "GlobalsUnit.h"

namespace {

// Names must match exactly, including case: "Police" is refused as unknown.
int32_t ModeByName(std::string_view name) {
    if (name == "doorlock") return DoorlockInterfaceMode;
    if (name == "police") return PoliceInterfaceMode;
    if (name == "member") return MemberInterfaceMode;
    throw TCommandLineError("unknown mode: " + std::string(name) + " (doorlock, police or member)");
}

}  // namespace

TCommandLine ParseCommandLine(int argc, const char* const* argv) {
    TCommandLine result;
    // Starts at 1 because argv[0] is the program's name. A repeated option is accepted, and for
    // one with a value the last value wins: "--mode police --mode member" runs member.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Help and version only set a flag and parsing goes on, so "--help --bogus" still ends in
        // the error for the unknown argument.
        if (arg == "--help" || arg == "-h")
            result.Help = true;
        else if (arg == "--version")
            result.Version = true;
        else if (arg == "--check")
            result.Check = true;
        else if (arg == "--headless")
            result.Headless = true;
        else if (arg == "--set-default-password")
            result.SetDefaultPassword = true;
        else if (arg == "--create-record-store")
            result.CreateRecordStore = true;
        else if (arg == "--mode" || arg == "--driver" || arg == "--backup-record-store") {
            // With "--mode" as the last of two arguments, i is 1 and argc is 2, so 2 >= 2 refuses
            // it before argv is read past its last argument.
            if (i + 1 >= argc) throw TCommandLineError(std::string(arg) + " needs a value");
            // Advancing i consumes the value, so the loop does not take it for an option. Whatever
            // stands there is the value, even text that begins with dashes.
            const std::string_view value = argv[++i];
            // The mode is handled before the test for an empty value, so an empty mode is reported
            // as unknown, not as a missing file. File names become absolute here, against the
            // current working folder, and keep their meaning if that folder changes later: from
            // /srv, "../a/x.so" becomes "/a/x.so". This works on the text alone, so the file need
            // not exist yet and symbolic links are not resolved.
            if (arg == "--mode")
                result.Mode = ModeByName(value);
            else if (value.empty())
                throw TCommandLineError(std::string(arg) + " needs a file");
            else if (arg == "--driver")
                result.DriverFile = std::filesystem::absolute(value).lexically_normal().string();
            else
                result.BackupRecordStoreFile =
                    std::filesystem::absolute(value).lexically_normal().string();
        } else
            throw TCommandLineError("unknown argument: " + std::string(arg));
    }
    // From here each rule names the options it excludes; a combination that no rule names is
    // accepted, such as --check with --headless. A new option that runs a task of its own needs
    // its own rule here.
    if (result.Check && result.SetDefaultPassword)
        throw TCommandLineError("--check cannot be combined with --set-default-password");
    if (result.SetDefaultPassword && result.Headless)
        throw TCommandLineError("--set-default-password cannot be combined with --headless");
    if (result.CreateRecordStore && (result.Headless || result.SetDefaultPassword || result.Check))
        throw TCommandLineError(
            "--create-record-store cannot be combined with --headless, "
            "--set-default-password or --check");
    // A non-empty name stands for "the option was given", which holds because the loop refuses an
    // empty file.
    if (!result.BackupRecordStoreFile.empty() &&
        (result.Headless || result.SetDefaultPassword || result.Check || result.CreateRecordStore))
        throw TCommandLineError(
            "--backup-record-store cannot be combined with --headless, "
            "--set-default-password, --check or --create-record-store");
    // Tested after the loop so that --driver may come before --mode. As police is the default
    // mode, --driver without any --mode is refused too.
    if (!result.DriverFile.empty() && result.Mode == PoliceInterfaceMode)
        throw TCommandLineError("--driver belongs to --mode doorlock or --mode member");
    return result;
}

// The raw string is printed exactly as laid out here, line breaks and indentation included, and
// ends at the first closing parenthesis followed by a double quote, so the text must not contain
// that pair. Nothing ties it to the parser: an option added or changed in ParseCommandLine has to
// be changed here by hand.
std::string UsageText() {
    return R"(Usage: VorskPolice [--headless] [--mode doorlock|police|member [--driver FILE]]
       VorskPolice --check [--mode doorlock|police|member [--driver FILE]]
       VorskPolice --set-default-password | --create-record-store | --version | --help
       VorskPolice --backup-record-store FILE

Front-desk interface server: answers the PMS on TCP, one XML request ended by a NUL byte
and one XML response ended by a NUL byte per connection. Runs the police interface with
the ID card reader (libVorsk.so next to the program).

  (no option)              the main window; closing it asks for the administrator password
  --headless               no window: the start and stop lines go to standard output,
                           SIGINT or SIGTERM stop the listener and end the program (status 0);
                           for running as a service
  --mode MODE              the interface to run: police (the default, port PolicePortNo),
                           doorlock (DoorlockPortNo) or member (MemberPortNo)
  --driver FILE            the door lock or member card driver plug-in (a .so file);
                           without it the device slot is empty and every request is
                           answered as failed
  --set-default-password   reads a new installation default administrator password (twice
                           from a terminal, once from standard input otherwise) and stores
                           its hash in Install.ini next to the program; it applies while
                           Option.ini holds no "Password" key
  --create-record-store    creates the door lock record store Client.mdb next to the
                           program (an SQLite database with the tables T_Room and
                           T_IssueCardRecord, readable by its owner only); refuses when
                           the file exists. The server never creates it by itself
  --backup-record-store FILE
                           copies the door lock record store Client.mdb, also while the
                           server runs, into the new file FILE (relative to the working
                           folder; readable by its owner only; an existing FILE is refused)
                           with SQLite's online backup, and checks the copy's integrity;
                           status 0 when the copy is made and sound, 1 otherwise. Never
                           copy Client.mdb with cp while the server runs. A PostgreSQL
                           store is not copied: use pg_dump
  --check                  reports, without starting the listener and without changing any
                           file, each Option.ini key with the value in force and where it
                           comes from, whether the port can be bound, whether the program
                           folder can be written, whether the reader library (with
                           --mode and --driver: the mode's driver) loads and, for the door
                           lock interface, whether Client.mdb can be used; status 0 when
                           nothing stands in the way of a start, 1 otherwise
  --version                the version of the program
  --help                   this text

Files next to the program: Option.ini (settings), yyyymmdd.LOG (daily log), Install.ini
(installation default password), Client.mdb (door lock record store), libVorsk.so (reader
library).
)";
}
