// VorskPolice --check on a table of program folders: its report and exit status, and that
// it changes no file. The program runs as an unprivileged user (nobody) when the tests run
// as root, so that unreadable files and read-only folders are what they are for a service.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "RecordStoreConnectionUnit.h"
#include "RecordStoreSchemaUnit.h"
#include "SimulatedModule.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

// The same number serves as user id and as group id: RunProgram passes it to setgid and setuid,
// and the tests hand their files to it with chown and lchown. Where the tests run as root, the
// account with this id also needs a passwd entry, because the expected lines are filled with its
// name and group.
constexpr uid_t Nobody = 65534;

// The user the program runs as: nobody when the tests run as root.
uid_t ProgramUser() { return ::geteuid() == 0 ? Nobody : ::geteuid(); }

// VORSK_BIN_DIR must be set before a test runs, since a path cannot be built from the null pointer
// getenv returns for an unset variable. The folder has to hold VorskPolice, libVorsk.so and the
// simulated drivers, which the cases copy from here.
fs::path BinFolder() { return fs::path(std::getenv("VORSK_BIN_DIR")); }

// A socket listening on all IPv4 addresses on a port below 32768, or -1.
int ListenOnLowPort(uint16_t& port) {
    // A new seed on each call makes test processes that run side by side unlikely to try the same
    // ports in the same order.
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        // random() % 12768 lies between 0 and 12767, so the port lies between 20000 and 32767.
        // That stays below 32768, where Linux by default begins to hand out ports for outgoing
        // connections, so an unrelated connection is unlikely to sit on it.
        port = static_cast<uint16_t>(20000 + random() % 12768);
        // SOCK_CLOEXEC closes the copy of this descriptor that a forked child inherits as soon as
        // it executes the program, so a held port is held by the test process alone.
        int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        // Binding alone would not be enough for the busy port cases: on Linux a bound socket that
        // does not listen can share its port with another one when both set SO_REUSEADDR. A
        // listening socket refuses every later bind to the port, with or without that option.
        if (::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(sock, 1) == 0)
            return sock;
        ::close(sock);
    }
    // After 200 failed attempts port still holds the last number tried, so a caller has to look at
    // the result and not at port to know whether a socket is held.
    return -1;
}

// Finds a port by listening on it for a moment and letting it go again. The socket never accepted
// a connection, so nothing lingers on the port and the program can bind it at once; from the close
// on, nothing reserves it.
uint16_t FreeLowPort() {
    uint16_t port = 0;
    int sock = ListenOnLowPort(port);
    ::close(sock);
    return port;
}

// The outcome of one run of the program. Status keeps -1 for a program that did not end by
// exiting, a value no case expects.
struct TRun {
    int Status = -1;
    std::string Output;
};

// Runs folder/VorskPolice with the arguments, as nobody when we are root.
TRun RunProgram(const fs::path& folder, const std::vector<std::string>& arguments) {
    // The output goes beside the program folder and not into it: there it would show up as a
    // change between the two snapshots, and it could not be created in a case whose folder is
    // read-only.
    const fs::path outFile = folder.parent_path() / "check-output.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The file is opened while the child still has the rights of the test. The copies on
        // descriptors 1 and 2 do not inherit O_CLOEXEC and survive the exec, while the original is
        // closed. Both copies share one file position, so standard output and standard error
        // follow each other in one file without overwriting each other.
        int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::chdir("/");
        // The group has to change first, because after setuid the process no longer has the right
        // to change it. Going on as root would make the unreadable files readable, so a failure
        // ends the child with 126; a failed exec ends it with 127. Both differ from the 0 and 1
        // the tests expect.
        if (::geteuid() == 0 && (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)) ::_exit(126);
        // The child works in / by now, so the program is started by its full path, and a settings
        // file it looked for in the working directory would not be the one of the case.
        const std::string program = (folder / "VorskPolice").string();
        // argv holds pointers into program and into the strings of arguments, which both stay
        // unchanged until execv. The casts only satisfy its signature.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        // execv finds the end of the arguments by this null pointer, as it gets no count.
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    TRun run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program killed by a signal has no exit status. It gives -1, so a crash cannot pass for a
    // reported problem, which is 1.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after waitpid has returned, when the program has written everything it is going to
    // write.
    run.Output = ReadBytes(outFile.string());
    return run;
}

// Every file of the folder with its bytes and modification time.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    // The map orders the entries by name, since the order in which a directory is listed is
    // unspecified and two snapshots must compare equal when nothing changed. A file that was
    // added, removed or renamed changes the set of keys.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // lstat describes a symbolic link itself and not its target.
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        // An entry reads "seconds.nanoseconds:mode:bytes". The mode is printed in decimal and
        // includes the file type: a regular file with mode 0600 gives 33152. The program and the
        // libraries are compared by time and mode only, which keeps their large contents out of
        // the map and out of a failure message.
        files[entry.path().filename().string()] =
            std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) +
            ":" + std::to_string(status.st_mode) + ":" +
            (entry.is_regular_file() && entry.path().filename() != "VorskPolice" &&
                     entry.path().extension() != ".so"
                 ? ReadBytes(entry.path().string())
                 : std::string());
    }
    return files;
}

// Runs of blanks as one: the columns' widths are not what the cases are about.
std::string OneBlank(const std::string& text) {
    // A blank is dropped only when the result already ends in one, so "  ok       port" becomes "
    // ok port". A run at the start shrinks to one blank but does not vanish: a line that lost its
    // indentation still differs from an indented one.
    std::string result;
    for (char c : text)
        if (c != ' ' || result.empty() || result.back() != ' ') result += c;
    return result;
}

// Compares whole lines after squeezing the blanks on both sides, so extra text before or after the
// expected words makes a line fail. The place of the line in the report is not compared.
bool HasLine(const std::string& output, const std::string& line) {
    std::istringstream lines(output);
    for (std::string each; std::getline(lines, each);)
        if (OneBlank(each) == OneBlank(line)) return true;
    return false;
}

// What a case gets to work with: the program folder, already holding VorskPolice and libVorsk.so,
// and a port chosen for this one test. Write replaces a file that is already there, and it writes
// placeholders as they stand.
struct TFolder {
    fs::path Path;
    uint16_t Port;  // a free port below 32768
    void Write(const std::string& name, const std::string& bytes) const {
        WriteBytes((Path / name).string(), bytes);
    }
};

// One row of the table. SetUp returns nothing: it writes "<port>" and "<hexport>" literally into
// Option.ini, and the test puts the numbers in afterwards. In other files the placeholders are not
// replaced, so a case that needs a value there has to build the text itself.
struct TCheckCase {
    const char* What;
    std::vector<std::string> Arguments;  // after --check; "<folder>" stands for the folder
    // Sets the folder up: files, modes. Returns text to replace "<port>" in the lines.
    std::function<void(const TFolder&)> SetUp;
    // In this table 1 goes with at least one reported problem and 0 with a report that holds notes
    // at most.
    int Status;
    // Further lines in the report do not fail a case. Rows that must exclude other problems
    // therefore also name the closing line, such as "1 problem found." or "Nothing stands in the
    // way of a start."
    std::vector<std::string> Lines;  // each must be a whole line of the report
};

// The door lock interface keeping rooms' start times and issued cards in Client.mdb.
const char* const DoorlockOptions =
    "[SysOption]\r\nDoorlockPortNo=<port>\r\n"
    "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";
// This text ends inside [SysOption], so a key appended to it lands in that section, which the
// cases with ScanPortNo and LogKeepDays build on. DoorlockOptions ends inside [DoorlockOption];
// text appended there has to open its own section first.
const char* const MemberOptions = "[SysOption]\r\nMemberPortNo=<port>\r\n";

// A built driver copied into the program folder, as the package installs the simulated ones.
void CopyDriver(const TFolder& folder, const fs::path& driver) {
    // The copy keeps the file name of the driver, so the --driver argument of a case must name
    // exactly that file. copy_file throws when the source is missing or the target exists.
    fs::copy_file(driver, folder.Path / driver.filename());
}

// Client.mdb made by the store's own creation from a schema text.
void MakeStore(const TFolder& folder, const char* schema) {
    // The schema may hold several statements, as the case with missing columns shows. The file is
    // made by the test's own user; when that is root, the test passes it on to nobody later,
    // together with the other files.
    TRecordStoreConnection::Create((folder.Path / "Client.mdb").string(), schema);
}

// Replaces every occurrence and returns the changed copy.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the search text
    // is not replaced again. The search text must not be empty, since an empty text is found at
    // every position.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Tells whether a bind to the port on all IPv4 addresses succeeds right now; the address stays
// zero, which is INADDR_ANY.
bool PortCanBeBound(uint16_t port) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With SO_REUSEADDR, old connections still in TIME_WAIT do not count as a taken port, while a
    // listening socket does.
    const int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const bool free = ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(sock);
    return free;
}

// What the cases stand on: whether the default port 8885 is free (it may be taken on a shared
// machine; the cases that run with it expect what the machine gives), a socket a case holds
// until its run is over, and a reader module on a pseudo-terminal (null when the table is
// only read for the cases' names).
struct TCheckRig {
    // The three defaults describe a rig that touches nothing on the machine, which is what
    // CaseName and CaseCount use.
    bool DefaultPortFree = true;
    // Filled by the SetUp of the busy port case; the test body closes the socket after the run and
    // puts -1 back, which means that none is held.
    int HeldSocket = -1;
    // Borrowed from the test suite, which owns the module and sets this to null before destroying
    // it.
    vorsk::test::TSimulatedModule* Module = nullptr;
    std::string ModulePortPath() const { return Module ? Module->PortPath() : std::string(); }
};

// Builds the whole table anew on each call. Tests are identified by their index, and the names and
// the count come from calls with an empty rig, so the number and order of rows must not depend on
// the rig; only the texts and results may. Some rows keep a reference to the rig, so it has to
// outlive the returned table.
std::vector<TCheckCase> CheckCases(TCheckRig& rig) {
    // Read while the table is built, as is the port path in the reader row. The rig must therefore
    // be filled in before the call; later changes do not reach the expected lines.
    const bool defaultPortFree = rig.DefaultPortFree;
    const std::string defaultPortLine =
        defaultPortFree
            ? "  ok       port 8885 (PolicePortNo) can be bound"
            : "  PROBLEM  port 8885 (PolicePortNo) cannot be bound: Address already in use";
    return {
        {"no Option.ini",
         {},
         [](const TFolder& f) { fs::remove(f.Path / "Option.ini"); },
         defaultPortFree ? 0 : 1,
         {"  note     there is no Option.ini: every key has its default",
          "SysOption       Password             (empty: no installation default is set) default: "
          "no Option.ini",
          "SysOption       PolicePortNo         8885                 default: no Option.ini",
          "DoorlockOption  PortName             COM1                 default: no Option.ini",
          "SysOption       LogKeepDays          0                    default: no Option.ini",
          "RecordStore     Kind                 SQLite               default: no Option.ini",
          defaultPortLine, "  ok       AllowedPeers: every peer may connect",
          "  ok       LogKeepDays: every daily log is kept"}},
        {"unreadable Option.ini",
         {},
         [](const TFolder& f) {
             // The file names a good port, but the report must show 8885: this tells a file that
             // was not read from one that was.
             f.Write("Option.ini", "[SysOption]\r\nPolicePortNo=<port>\r\n");
             // Mode 0000 does not stop root, so this case depends on RunProgram giving up root
             // before the exec.
             fs::permissions(f.Path / "Option.ini", fs::perms::none);
         },
         1,
         {"  PROBLEM  Option.ini cannot be read by the user <user> (Permission denied; the file "
          "belongs to <user>:<group> with mode 0000): every key has its default",
          "SysOption       PolicePortNo         8885                 default: Option.ini cannot be "
          "read",
          defaultPortLine}},
        {"unreadable Install.ini",
         {},
         [](const TFolder& f) {
             // Without a Password key in Option.ini the default of Install.ini is needed, so its
             // being unreadable is a problem and the status is 1.
             f.Write("Option.ini", "[SysOption]\r\nPolicePortNo=<port>\r\n");
             f.Write("Install.ini", "[Install]\r\nDefaultPassword=secret\r\n");
             fs::permissions(f.Path / "Install.ini", fs::perms::none);
         },
         1,
         {"SysOption       Password             (none: Install.ini cannot be read) default: no key",
          "  PROBLEM  <folder>/Install.ini cannot be read (Permission denied): no administrator "
          "password is accepted (closing, Options, the password change); it must be readable by "
          "the server's user"}},
        {"unreadable Install.ini beside a password of Option.ini",
         {},
         [](const TFolder& f) {
             // Here Option.ini has its own password and Install.ini is not needed. The same
             // unreadable file is therefore only a note, and the status is 0.
             f.Write("Option.ini", "[SysOption]\r\nPolicePortNo=<port>\r\nPassword=plain\r\n");
             f.Write("Install.ini", "[Install]\r\nDefaultPassword=secret\r\n");
             fs::permissions(f.Path / "Install.ini", fs::perms::none);
         },
         0,
         {"  note     <folder>/Install.ini cannot be read (Permission denied); the password in "
          "Option.ini applies",
          "Nothing stands in the way of a start."}},
        {"Option.ini with a byte order mark",
         {},
         [](const TFolder& f) {
             // The three bytes stand directly before the section header. The expected "file" in
             // the PolicePortNo row shows that the header is still recognised behind them;
             // otherwise the key would belong to no section and the default would apply.
             f.Write("Option.ini", "\xEF\xBB\xBF[SysOption]\r\nPolicePortNo=<port>\r\n");
         },
         0,
         {"  note     Option.ini begins with a UTF-8 byte order mark, which is skipped; the rest "
          "is read as GBK text",
          "SysOption       PolicePortNo         <port>                file"}},
        {"comment after a value",
         {},
         [](const TFolder& f) {
             // The value runs to the end of the line, comment included, so it is no number and
             // 8885 applies. The file also tells two reasons for a default apart: MemberPortNo is
             // missing from a section that exists, DelayMinutes from a section that does not.
             f.Write("Option.ini", "[SysOption]\r\nPolicePortNo=<port> ; port for the PMS\r\n");
         },
         1,
         {"SysOption       PolicePortNo         8885                 default: unusable value "
          "\"<port> ; port for the PMS\"",
          "  PROBLEM  [SysOption] PolicePortNo = \"<port> ; port for the PMS\" is not a whole "
          "number (a comment after a value is read as part of it: put the comment on a line of "
          "its own); the default 8885 is in force",
          "SysOption       MemberPortNo         8883                 default: no key",
          "DoorlockOption  DelayMinutes         0                    default: no section "
          "[DoorlockOption]"}},
        {"hexadecimal forms and Boolean numbers",
         {},
         [](const TFolder& f) {
             // Port 20000 would be written as 0x4e20 here, and $2328 is 2*4096 + 3*256 + 2*16 + 8
             // = 9000. The lower-case section and key show that names match regardless of case. A
             // Boolean of 2 counts as 1, and the report adds the written form where it differs
             // from the value in force.
             f.Write("Option.ini",
                     "[sysoption]\r\npoliceportno=<hexport>\r\nMemberPortNo=$2328\r\n"
                     "[DoorlockOption]\r\nUseNativeDoorlockDb=2\r\nSaveDoorlockRecord=0\r\n"
                     "PortName=Auto\r\nDelayMinutes=-5\r\n");
         },
         0,
         {"SysOption       PolicePortNo         <port>                file (written \"<hexport>\")",
          "SysOption       MemberPortNo         9000                 file (written \"$2328\")",
          "DoorlockOption  UseNativeDoorlockDb  1                    file (written \"2\")",
          "DoorlockOption  SaveDoorlockRecord   0                    file",
          "DoorlockOption  DelayMinutes         -5                   file",
          "DoorlockOption  PortName             Auto                 file",
          "  ok       port <port> (PolicePortNo) can be bound",
          "Nothing stands in the way of a start."}},
        {"busy port",
         {},
         [&rig](const TFolder& f) {
             uint16_t port = 0;
             // The socket goes into the rig and not into a local variable, because the port has to
             // stay taken until the program has run, long after this function returns.
             rig.HeldSocket = ListenOnLowPort(port);
             f.Write("Option.ini", "[SysOption]\r\nPolicePortNo=" + std::to_string(port) + "\r\n");
             // SetUp cannot return the number, so it leaves it in a file of the folder. The test
             // reads that file and puts the number in for "<heldport>"; the free port of the
             // folder plays no part in this case.
             f.Write("port", std::to_string(port));
         },
         1,
         {"  PROBLEM  port <heldport> (PolicePortNo) cannot be bound: Address already in use",
          "1 problem found."}},
        {"read-only program folder",
         {},
         [](const TFolder& f) {
             f.Write("Option.ini", "[SysOption]\r\nPolicePortNo=<port>\r\n");
             // Mode 0555: the read and execute bits stay, so the program can still be started from
             // the folder and can read its settings. Only creating and deleting files there is
             // refused.
             fs::permissions(f.Path, fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
         },
         1,
         {"  PROBLEM  the program folder <folder>/ cannot be written (Permission denied): no daily "
          "log, and the reader cannot leave its card files",
          "1 problem found."}},
        {"missing reader library",
         {},
         [](const TFolder& f) {
             f.Write("Option.ini", "[SysOption]\r\nPolicePortNo=<port>\r\n");
             // The test copies the library before it calls SetUp, so the case has to take it away
             // again.
             fs::remove(f.Path / "libVorsk.so");
         },
         1,
         {"  PROBLEM  The reader library <folder>/libVorsk.so cannot be loaded: "
          "<folder>/libVorsk.so: "
          "cannot open shared object file: No such file or directory",
          "1 problem found."}},
        {"bad entries in the peer list",
         {},
         [](const TFolder& f) {
             f.Write("Option.ini",
                     "[SysOption]\r\nPolicePortNo=<port>\r\nAllowedPeers=127.0.0.2, 10.0.0.300 "
                     "10.0.0.0/8;192.168.1.0/33\r\n");
         },
         1,
         {"  PROBLEM  AllowedPeers: \"10.0.0.300\" is neither an IPv4 address nor a prefix such as "
          "10.0.0.0/8; ignored",
          "  PROBLEM  AllowedPeers: \"192.168.1.0/33\" is neither an IPv4 address nor a prefix "
          "such as 10.0.0.0/8; ignored",
          "  ok       AllowedPeers: only 127.0.0.2, 10.0.0.0/8 may connect", "2 problems found."}},
        {"only bad entries in the peer list",
         {},
         [](const TFolder& f) {
             // A host name is no usable entry. A list left with nothing usable lets nobody in,
             // unlike a missing AllowedPeers key, with which every peer may connect.
             f.Write("Option.ini",
                     "[SysOption]\r\nPolicePortNo=<port>\r\nAllowedPeers=localhost\r\n");
         },
         1,
         {"  PROBLEM  AllowedPeers holds no usable entry: no peer may connect"}},
        {"everything in order",
         {},
         [](const TFolder& f) {
             f.Write("Option.ini",
                     "[SysOption]\r\nPolicePortNo=<port>\r\nAllowedPeers=10.0.0.0/8\r\n"
                     "LogKeepDays=30\r\n");
         },
         0,
         {"SysOption       AllowedPeers         10.0.0.0/8           file",
          "SysOption       LogKeepDays          30                   file",
          "  ok       Option.ini is read", "  ok       the program folder <folder>/ can be written",
          "  ok       the reader library <folder>/libVorsk.so loads with all its functions",
          "  ok       AllowedPeers: only 10.0.0.0/8 may connect",
          "  ok       LogKeepDays: daily logs older than 30 days are deleted at start and once a "
          "day",
          "  note     there is no Client.mdb: only the door lock interface uses it; every start "
          "writes one daily log entry about it",
          "Nothing stands in the way of a start."}},

        // The reader: the simulated one, a reader module on a port, or none answering.
        {"simulated reader",
         {},
         [](const TFolder& f) {
             f.Write("Option.ini", "[SysOption]\r\nPolicePortNo=<port>\r\n");
             // A section header without any key is enough for the report to name the simulated
             // reader.
             f.Write("VorskSim.ini", "[Reader]\n");
         },
         0,
         {"  ok       reader: simulated reader (<folder>/VorskSim.ini)"}},
        {"reader module on its port",
         {},
         [&rig](const TFolder& f) {
             f.Write("Option.ini", "[SysOption]\r\nPolicePortNo=<port>\r\n");
             f.Write("VorskReader.ini", "[Reader]\nPort=" + rig.ModulePortPath() + "\n");
             // The pseudo-terminal belongs to the user running the tests. When that is root,
             // nobody could not open it, so it is handed over first.
             if (::geteuid() == 0) {
                 // ASSERT_EQ may stand here because the function returns void. A failure leaves
                 // only this function; the test goes on and still runs the program.
                 ASSERT_EQ(::chown(rig.ModulePortPath().c_str(), Nobody, Nobody), 0);
             }
         },
         0,
         {"  ok       reader: reader module on " + rig.ModulePortPath()}},
        {"no reader module",
         {},
         [](const TFolder& f) {
             f.Write("Option.ini", "[SysOption]\r\nPolicePortNo=<port>\r\n");
             // The port is a path in the case's own folder that is never created, so no real
             // device can answer. A reader that is absent is a note and does not change the
             // status.
             f.Write("VorskReader.ini", "[Reader]\nPort=" + (f.Path / "absent").string() + "\n");
         },
         0,
         {"  note     reader: no reader module answered: <folder>/absent (No such file or "
          "directory)",
          "Nothing stands in the way of a start."}},

        // The door lock interface: its driver and Client.mdb.
        {"door lock: everything in order",
         {"--mode", "doorlock", "--driver", "<folder>/libDoorlockSim.so"},
         [](const TFolder& f) {
             f.Write("Option.ini", DoorlockOptions);
             CopyDriver(f, BinFolder() / "libDoorlockSim.so");
             MakeStore(f, RecordStoreSchema);
         },
         0,
         {"VorskPolice " VORSK_VERSION " --check: the door lock interface in <folder>/",
          "  ok       port <port> (DoorlockPortNo) can be bound",
          "  ok       the door lock driver <folder>/libDoorlockSim.so opens and speaks interface "
          "version 1",
          "  ok       the door lock record store <folder>/Client.mdb opens with the tables T_Room "
          "and T_IssueCardRecord and all their columns",
          "Nothing stands in the way of a start."}},
        {"door lock: no driver given",
         {"--mode", "doorlock"},
         [](const TFolder& f) {
             // The store is made although the case is about the driver: without it the missing
             // Client.mdb would be a problem of its own and the status would be 1.
             f.Write("Option.ini", DoorlockOptions);
             MakeStore(f, RecordStoreSchema);
         },
         0,
         {"  note     no --driver: the door lock device slot stays empty and every request is "
          "answered as failed"}},
        {"door lock: missing driver",
         {"--mode", "doorlock", "--driver", "<folder>/libDoorlockSim.so"},
         [](const TFolder& f) {
             // The same arguments as in the case where everything is in order, only the driver is
             // not copied. The store is present, so the driver is the single problem.
             f.Write("Option.ini", DoorlockOptions);
             MakeStore(f, RecordStoreSchema);
         },
         1,
         {"  PROBLEM  The door lock driver <folder>/libDoorlockSim.so cannot be loaded: "
          "<folder>/libDoorlockSim.so: cannot open shared object file: No such file or directory",
          "1 problem found."}},
        {"door lock: a library without the entry",
         {"--mode", "doorlock", "--driver", "<folder>/libdoorlock_no_entry_driver.so"},
         [](const TFolder& f) {
             f.Write("Option.ini", DoorlockOptions);
             // The macro gives the path of a built test driver. Its file name has to be the one in
             // the --driver argument above, since CopyDriver keeps it.
             CopyDriver(f, DOORLOCK_NO_ENTRY_DRIVER);
             MakeStore(f, RecordStoreSchema);
         },
         1,
         {"  PROBLEM  The door lock driver <folder>/libdoorlock_no_entry_driver.so is not a door "
          "lock driver: it lacks the function VorskDoorlockDriverOpen",
          "1 problem found."}},
        {"door lock: a driver of another interface version",
         {"--mode", "doorlock", "--driver", "<folder>/libdoorlock_wrong_abi_driver.so"},
         [](const TFolder& f) {
             f.Write("Option.ini", DoorlockOptions);
             CopyDriver(f, DOORLOCK_WRONG_ABI_DRIVER);
             MakeStore(f, RecordStoreSchema);
         },
         1,
         {"  PROBLEM  The door lock driver <folder>/libdoorlock_wrong_abi_driver.so is built for "
          "interface version 2, this program speaks version 1.",
          "1 problem found."}},
        {"door lock: a driver that refuses to open, in its own words",
         {"--mode", "doorlock", "--driver", "<folder>/libdoorlock_refusing_driver.so"},
         [](const TFolder& f) {
             f.Write("Option.ini", DoorlockOptions);
             // The words after "refused to start:" come from the driver, so the expected line also
             // shows that its Chinese text arrives in the report in the encoding of this source.
             CopyDriver(f, DOORLOCK_REFUSING_DRIVER);
             MakeStore(f, RecordStoreSchema);
         },
         1,
         {"  PROBLEM  The door lock driver <folder>/libdoorlock_refusing_driver.so refused to "
          "start: 没有发卡器"}},
        {"door lock: no Client.mdb",
         {"--mode", "doorlock", "--driver", "<folder>/libDoorlockSim.so"},
         [](const TFolder& f) {
             f.Write("Option.ini", DoorlockOptions);
             // The driver is in order and the store is left out, while DoorlockOptions turns on
             // both settings that need it. One problem names both consequences.
             CopyDriver(f, BinFolder() / "libDoorlockSim.so");
         },
         1,
         {"  PROBLEM  there is no door lock record store <folder>/Client.mdb: with "
          "UseNativeDoorlockDb=1 a copy card cannot take the start time kept for its room, and "
          "with SaveDoorlockRecord=1 no issued card is recorded; create it with VorskPolice "
          "--create-record-store",
          "1 problem found."}},
        {"door lock: no Client.mdb, and no setting keeps anything in it",
         {"--mode", "doorlock"},
         [](const TFolder& f) {
             // With neither setting present, nothing would be kept in the store, so the same
             // missing file is only a note here.
             f.Write("Option.ini", "[SysOption]\r\nDoorlockPortNo=<port>\r\n");
         },
         0,
         {"  note     there is no Client.mdb: the door lock interface keeps nothing in it while "
          "UseNativeDoorlockDb and SaveDoorlockRecord are 0; every start writes one daily log "
          "entry about it"}},
        {"door lock: a broken Client.mdb that only SaveDoorlockRecord needs",
         {"--mode", "doorlock"},
         [](const TFolder& f) {
             // Only one of the two settings is on, so the message must name the lost card records
             // and say nothing about the start times of rooms.
             f.Write("Option.ini",
                     "[SysOption]\r\nDoorlockPortNo=<port>\r\n[DoorlockOption]\r\n"
                     "SaveDoorlockRecord=1\r\n");
             MakeStore(f, "CREATE TABLE T_Room (RoomNo TEXT, LastCheckInTime TEXT)");
         },
         1,
         {"  PROBLEM  the door lock record store <folder>/Client.mdb cannot be used: the table "
          "T_IssueCardRecord is missing; with SaveDoorlockRecord=1 no issued card is recorded"}},
        {"door lock: Client.mdb without a table",
         {"--mode", "doorlock"},
         [](const TFolder& f) {
             // Here both settings are on, and the same missing table must be reported with both
             // consequences.
             f.Write("Option.ini", DoorlockOptions);
             MakeStore(f,
                       "CREATE TABLE T_Room (RoomNo TEXT NOT NULL UNIQUE, LastCheckInTime TEXT)");
         },
         1,
         {"  PROBLEM  the door lock record store <folder>/Client.mdb cannot be used: the table "
          "T_IssueCardRecord is missing; with UseNativeDoorlockDb=1 a copy card cannot take the "
          "start time kept for its room, and with SaveDoorlockRecord=1 no issued card is "
          "recorded"}},
        {"door lock: Client.mdb with a table short of columns",
         {"--mode", "doorlock"},
         [](const TFolder& f) {
             f.Write("Option.ini", DoorlockOptions);
             // T_Room has its column name in lower case and one column too many, and neither is
             // reported. T_IssueCardRecord lacks two columns, and the message must name both of
             // them, spelled as the program expects them.
             MakeStore(f,
                       "CREATE TABLE T_Room (roomno TEXT, LastCheckInTime TEXT, Note TEXT);"
                       "CREATE TABLE T_IssueCardRecord (RegisterId TEXT, CardNo TEXT, RoomNo TEXT,"
                       " CardType INTEGER, LastCheckInTime TEXT, CheckInTime TEXT,"
                       " CheckOutTime TEXT, IsCopy INTEGER)");
         },
         1,
         {"  PROBLEM  the door lock record store <folder>/Client.mdb cannot be used: the table "
          "T_IssueCardRecord lacks the columns GuestName, OpratingTime; with "
          "UseNativeDoorlockDb=1 a copy card cannot take the start time kept for its room, and "
          "with SaveDoorlockRecord=1 no issued card is recorded"}},
        {"door lock: Client.mdb that is no database",
         {"--mode", "doorlock"},
         [](const TFolder& f) {
             f.Write("Option.ini", DoorlockOptions);
             // The content must not be empty, because SQLite takes an empty file for a new, empty
             // database. These bytes lack the header every SQLite file begins with.
             f.Write("Client.mdb", std::string(4096, 'x'));
         },
         1,
         {"  PROBLEM  the door lock record store <folder>/Client.mdb cannot be used: file is not a "
          "database Unable to execute statement; with UseNativeDoorlockDb=1 a copy card cannot "
          "take the start time kept for its room, and with SaveDoorlockRecord=1 no issued card "
          "is recorded"}},
        {"door lock: a usable Client.mdb that no setting keeps anything in",
         {"--mode", "doorlock"},
         [](const TFolder& f) {
             // The store itself passes, but both settings are 0, so an "ok" line and a note stand
             // side by side and the status stays 0.
             f.Write("Option.ini", "[SysOption]\r\nDoorlockPortNo=<port>\r\n");
             MakeStore(f, RecordStoreSchema);
         },
         0,
         {"  ok       the door lock record store <folder>/Client.mdb opens with the tables T_Room "
          "and T_IssueCardRecord and all their columns",
          "  note     the door lock record store <folder>/Client.mdb keeps nothing while "
          "UseNativeDoorlockDb and SaveDoorlockRecord are 0: set both to 1 in [DoorlockOption] "
          "to keep rooms' start times and issued cards",
          "Nothing stands in the way of a start."}},
        // A shared store that keeps nothing shares nothing: a problem beside the store's own
        // row (here a server that is not there).
        {"door lock: a shared store that no setting keeps anything in",
         {"--mode", "doorlock"},
         [](const TFolder& f) {
             // A Host that begins with a slash is a folder of Unix sockets to the PostgreSQL
             // client library, so the case needs no network. The expected count is 2: the store
             // that keeps nothing, and the server that cannot be reached.
             f.Write("Option.ini",
                     "[SysOption]\r\nDoorlockPortNo=<port>\r\n[RecordStore]\r\nKind=PostgreSQL\r\n"
                     "Host=/nonexistent-vorsk-socket-folder\r\nDatabase=desks\r\n");
         },
         1,
         {"  PROBLEM  the shared record store keeps nothing: UseNativeDoorlockDb and "
          "SaveDoorlockRecord are both 0, so a copy card at one desk cannot take the start time "
          "another desk issued, and no issued card is recorded; set both to 1 in "
          "[DoorlockOption]",
          "2 problems found."}},
        {"door lock: a shared store with both settings on, not reachable",
         {"--mode", "doorlock"},
         [](const TFolder& f) {
             // With both settings on, the problem of the store that keeps nothing falls away, and
             // the count drops from 2 to 1. The text of the connection error is left open; only
             // the count is compared.
             f.Write("Option.ini", std::string(DoorlockOptions) +
                                       "[RecordStore]\r\nKind=PostgreSQL\r\n"
                                       "Host=/nonexistent-vorsk-socket-folder\r\n");
         },
         1,
         {"1 problem found."}},
        {"door lock: a shared store in the police interface",
         {},
         [](const TFolder& f) {
             // The same unreachable server does not matter to the police interface, so the report
             // has to end without a problem.
             f.Write("Option.ini",
                     "[SysOption]\r\nPolicePortNo=<port>\r\n[RecordStore]\r\nKind=PostgreSQL\r\n"
                     "Host=/nonexistent-vorsk-socket-folder\r\n");
         },
         0,
         {"Nothing stands in the way of a start."}},
        // Every key of [RecordStore] reaches the check (a service name that could add
        // options to the connection is refused before anything is tried).
        {"door lock: a shared store named by every key",
         {"--mode", "doorlock"},
         [](const TFolder& f) {
             // Each key has a value of its own that must come back in the message: 5433, desks,
             // desk and the service. The blank in "x y" is what gets it refused. Kind is in lower
             // case here and is still taken for PostgreSQL.
             f.Write("Option.ini", std::string(DoorlockOptions) +
                                       "[RecordStore]\r\nKind=postgresql\r\n"
                                       "Host=/nonexistent-vorsk-socket-folder\r\nPort=5433\r\n"
                                       "Database=desks\r\nUser=desk\r\nService=x y\r\n");
         },
         1,
         {"  PROBLEM  record store: the PostgreSQL database desks on "
          "/nonexistent-vorsk-socket-folder:5433 as desk (service x y) cannot be used: the "
          "service name \"x y\" may hold only letters, digits, \"_\", \"-\" and \".\"",
          "1 problem found."}},
        {"door lock: a store Kind the program does not know",
         {"--mode", "doorlock"},
         [](const TFolder& f) {
             f.Write("Option.ini",
                     std::string(DoorlockOptions) + "[RecordStore]\r\nKind=Access\r\n");
             // A usable store is put in place so that the unknown Kind stays the only problem.
             MakeStore(f, RecordStoreSchema);
         },
         1,
         {"  PROBLEM  record store: [RecordStore] Kind = \"Access\" is neither SQLite nor "
          "PostgreSQL; the SQLite database <folder>/Client.mdb would be used",
          "1 problem found."}},
        {"door lock: Client.mdb the service user cannot write",
         {"--mode", "doorlock"},
         [](const TFolder& f) {
             f.Write("Option.ini", DoorlockOptions);
             MakeStore(f, RecordStoreSchema);
             // Set after the store has been made, since its creation has to write the file. Mode
             // 0400 leaves it readable, so the message must be about writing and not about
             // opening.
             fs::permissions(f.Path / "Client.mdb", fs::perms::owner_read);
         },
         1,
         {"  PROBLEM  the door lock record store <folder>/Client.mdb cannot be used: it cannot be "
          "written (Permission denied); with UseNativeDoorlockDb=1 a copy card cannot take the "
          "start time kept for its room, and with SaveDoorlockRecord=1 no issued card is "
          "recorded"}},

        // The member card interface: its driver.
        {"member card: everything in order",
         {"--mode", "member", "--driver", "<folder>/libMemberSim.so"},
         [](const TFolder& f) {
             f.Write("Option.ini", MemberOptions);
             // The simulated driver speaks version 2, the version the report names for member card
             // drivers; door lock drivers have a version count of their own, which stands at 1.
             CopyDriver(f, BinFolder() / "libMemberSim.so");
         },
         0,
         {"VorskPolice " VORSK_VERSION " --check: the member card interface in <folder>/",
          "  ok       port <port> (MemberPortNo) can be bound",
          "  ok       the member card driver <folder>/libMemberSim.so opens and speaks interface "
          "version 2",
          "Nothing stands in the way of a start."}},
        // A check judges the keys of its mode and those of every mode; another mode's
        // unusable key is a note.
        {"member card: an unusable door lock key",
         {"--mode", "member"},
         [](const TFolder& f) {
             // ScanPortNo lands in [SysOption], because MemberOptions ends there. All three values
             // are unusable, but none is read by the member card interface, so each gives a note
             // and the status stays 0.
             f.Write("Option.ini",
                     std::string(MemberOptions) +
                         "ScanPortNo=none\r\n[DoorlockOption]\r\nDelayMinutes=soon\r\n"
                         "[RecordStore]\r\nPort=x\r\n");
         },
         0,
         {"  note     [DoorlockOption] DelayMinutes = \"soon\" is not a whole number; the default "
          "0 "
          "is in force (only the door lock interface reads it)",
          "  note     [RecordStore] Port = \"x\" is not a whole number; the default 0 is in force "
          "(only the door lock interface reads it)",
          "  note     [SysOption] ScanPortNo = \"none\" is not a whole number; the default 8881 is "
          "in force (no interface reads it)",
          "Nothing stands in the way of a start."}},
        {"door lock: an unusable door lock key and the police port",
         {"--mode", "doorlock"},
         [](const TFolder& f) {
             // The counterpart of the case above: in door lock mode DelayMinutes becomes the
             // problem, while the bad police port is only a note. The count of 1 shows that notes
             // are not counted.
             f.Write("Option.ini",
                     "[SysOption]\r\nDoorlockPortNo=<port>\r\nPolicePortNo=x\r\n"
                     "[DoorlockOption]\r\nDelayMinutes=soon\r\n");
         },
         1,
         {"  PROBLEM  [DoorlockOption] DelayMinutes = \"soon\" is not a whole number; the default "
          "0 is in force",
          "  note     [SysOption] PolicePortNo = \"x\" is not a whole number; the default 8885 is "
          "in force (only the police interface reads it)",
          "1 problem found."}},
        {"member card: an unusable key every mode reads",
         {"--mode", "member"},
         [](const TFolder& f) {
             // LogKeepDays is read in every mode, so a bad value is a problem here too, without
             // the addition that only another interface reads it.
             f.Write("Option.ini", std::string(MemberOptions) + "LogKeepDays=a month\r\n");
         },
         1,
         {"  PROBLEM  [SysOption] LogKeepDays = \"a month\" is not a whole number; the default 0 "
          "is in force",
          "1 problem found."}},
        {"member card: a library without the entry",
         {"--mode", "member", "--driver", "<folder>/libVorsk.so"},
         [](const TFolder& f) { f.Write("Option.ini", MemberOptions); },
         1,
         {"  PROBLEM  The member card driver <folder>/libVorsk.so lacks the function "
          "VorskMemberDriverOpen",
          "1 problem found."}},
        {"member card: a driver of another interface version",
         {"--mode", "member", "--driver", "<folder>/libmember_other_abi_driver.so"},
         [](const TFolder& f) {
             f.Write("Option.ini", MemberOptions);
             // This driver reports version 1 where 2 is needed; the message must give both
             // numbers.
             CopyDriver(f, MEMBER_OTHER_ABI_DRIVER);
         },
         1,
         {"  PROBLEM  The member card driver <folder>/libmember_other_abi_driver.so is of ABI "
          "version 1; this program needs version 2",
          "1 problem found."}},
        {"member card: a driver that refuses to open, in its own words",
         {"--mode", "member", "--driver", "<folder>/libmember_refusing_driver.so"},
         [](const TFolder& f) {
             f.Write("Option.ini", MemberOptions);
             CopyDriver(f, MEMBER_REFUSING_DRIVER);
         },
         1,
         {"  PROBLEM  The member card driver <folder>/libmember_refusing_driver.so refused to "
          "open for ABI version 2: 没有读写器",
          "1 problem found."}},
    };
}

// The case's description as a test name: its words capitalised and joined, without the rest.
std::string CaseName(const testing::TestParamInfo<size_t>& info) {
    // An empty rig is enough, since only the descriptions are used, and it keeps naming the tests
    // from binding a port or starting a module.
    TCheckRig namesOnly;
    std::string name;
    bool wordStart = true;
    // The text is copied into a string that lives through the loop, while the table it comes from
    // is gone once the loop begins.
    for (const char c : std::string(CheckCases(namesOnly)[info.param].What)) {
        // GoogleTest accepts only ASCII letters, digits and underscores in these names and wants
        // each name once. Two descriptions that differ only in punctuation or in the case of a
        // word's first letter would therefore clash.
        const bool alphanumeric =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric) {
            wordStart = true;
            continue;
        }
        // Only the first letter of a word changes, and the rest keeps its case: "door lock: no
        // Client.mdb" becomes "DoorLockNoClientMdb".
        name += wordStart && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        wordStart = false;
    }
    return name;
}

// Called while the tests are registered, before SetUpTestSuite has filled the rig, so it counts
// the rows with an empty one.
size_t CaseCount() {
    TCheckRig namesOnly;
    return CheckCases(namesOnly).size();
}

// One program folder of the table per test; the rig is made once for all of them.
class CheckCommandTest : public testing::TestWithParam<size_t> {
protected:
    static void SetUpTestSuite() {
        module_ = std::make_unique<vorsk::test::TSimulatedModule>();
        // Probed once for all cases: those that run with the default port expect what was found
        // here.
        rig_.DefaultPortFree = PortCanBeBound(8885);
        rig_.Module = module_.get();
    }
    static void TearDownTestSuite() {
        // Cleared before the module is destroyed, so that the rig never points to a module that is
        // gone.
        rig_.Module = nullptr;
        module_.reset();
    }

    // Static because GoogleTest makes a new fixture object for each test, while the module and the
    // rig serve all of them.
    static inline std::unique_ptr<vorsk::test::TSimulatedModule> module_;
    static inline TCheckRig rig_;
};

// Each test builds one folder in a fixed order: copy the program and its library, let the case
// write its files, fill in the placeholders, and hand everything to nobody when running as root.
// Then it takes a snapshot, runs --check, and compares the status, the expected lines and a second
// snapshot.
TEST_P(CheckCommandTest, ReportsTheSettingsInForceAndWhatStandsInTheWay) {
    // Checked before the table is built, because the table already asks the module for its port
    // path.
    ASSERT_TRUE(module_->Ok());
    int& heldSocket = rig_.HeldSocket;
    // The copy has to stay alive as long as c below refers into it.
    const std::vector<TCheckCase> cases = CheckCases(rig_);
    const TCheckCase& c = cases[GetParam()];
    SCOPED_TRACE(c.What);
    TTempFolder root("vorsk-check");
    // The program gets a subfolder so that the output file of RunProgram can lie beside it in the
    // same temporary folder.
    const TFolder folder{root.Path() / "program", FreeLowPort()};
    fs::create_directory(folder.Path);
    fs::copy_file(BinFolder() / "VorskPolice", folder.Path / "VorskPolice");
    fs::copy_file(BinFolder() / "libVorsk.so", folder.Path / "libVorsk.so");
    char hex[16];
    // Ports stay below 32768, so the longest text is like 0x7fff: six characters and the closing
    // zero, well within the buffer.
    std::snprintf(hex, sizeof hex, "0x%x", folder.Port);
    // Comes after the copying, because cases remove the library or take away the right to write
    // into the folder.
    c.SetUp(folder);
    // Placeholders in the files the case wrote.
    for (const auto& entry : fs::directory_iterator(folder.Path)) {
        if (entry.path().filename() != "Option.ini") continue;
        // The mode is part of the case. It is kept, widened so that a file with mode 0000 can be
        // read and written by a user who is not root, and put back after the numbers are in.
        const auto perms = fs::status(entry.path()).permissions();
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write);
        std::string bytes = ReadBytes(entry.path().string());
        bytes = Replace(Replace(bytes, "<hexport>", hex), "<port>", std::to_string(folder.Port));
        WriteBytes(entry.path().string(), bytes);
        fs::permissions(entry.path(), perms);
    }
    const std::string heldPort = ReadBytes((folder.Path / "port").string());
    // As root the test owns everything it made, and the program running as nobody would find an
    // unwritable folder in every case. The iterator does not visit the temporary folder itself, so
    // that one gets its own call; lchown changes links and not their targets.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(root.Path().c_str(), Nobody, Nobody), 0);
        for (const auto& entry : fs::recursive_directory_iterator(root.Path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), Nobody, Nobody), 0);
        ASSERT_EQ(::chown(folder.Path.c_str(), Nobody, Nobody), 0);
    }

    // Taken after the last preparation, since filling in Option.ini changes its modification time.
    const auto before = Snapshot(folder.Path);
    std::vector<std::string> arguments{"--check"};
    for (const std::string& argument : c.Arguments)
        arguments.push_back(Replace(argument, "<folder>", folder.Path.string()));
    const TRun run = RunProgram(folder.Path, arguments);
    EXPECT_EQ(run.Status, c.Status) << run.Output;
    // Each line is taken by value, since the placeholders are replaced in it.
    for (std::string line : c.Lines) {
        // The order of these replacements does not matter: "<port>" does not occur inside
        // "<hexport>" or "<heldport>", because the opening bracket is part of the search text.
        line = Replace(line, "<hexport>", hex);
        line = Replace(line, "<heldport>", heldPort);
        line = Replace(line, "<port>", std::to_string(folder.Port));
        line = Replace(line, "<folder>", folder.Path.string());
        // Looked up by id, as the account's name differs between systems. The user needs a passwd
        // entry and its primary group a group entry.
        line = Replace(line, "<user>", ::getpwuid(ProgramUser())->pw_name);
        line = Replace(line, "<group>", ::getgrgid(::getpwuid(ProgramUser())->pw_gid)->gr_name);
        EXPECT_TRUE(HasLine(run.Output, line)) << "line: " << line << "\n" << run.Output;
    }
    // Catches a log file left behind, a rewritten setting or a changed mode. The folder's own
    // modification time is not part of a snapshot, so a file that was created and removed again
    // during the check goes unnoticed.
    EXPECT_EQ(Snapshot(folder.Path), before) << "the check changed the folder";
    // The port is released only now, after the run. Putting -1 back keeps a later case from
    // closing a descriptor that by then may belong to something else.
    if (heldSocket >= 0) ::close(std::exchange(heldSocket, -1));
    // Without the right to write, a user who is not root could not delete the files of the
    // read-only folder.
    fs::permissions(folder.Path, fs::perms::owner_all);
}

// The parameters run from 0 up to, but not including, the number of rows, and each is an index
// into the table.
INSTANTIATE_TEST_SUITE_P(Folders, CheckCommandTest, testing::Range<size_t>(0, CaseCount()),
                         CaseName);

// Not --check, but the same folder trouble at a real start: a read-only program folder and a
// busy port reach standard error and, where the day's log can still be written, the log.
TEST(HeadlessStartTest, ReadOnlyFolderAndBusyPortReachErrorOutputAndTheDailyLog) {
    // This test stands outside the fixture and builds its folder itself, with a port of its own
    // that stays taken during the run.
    TTempFolder root("vorsk-check");
    const fs::path folder = root.Path() / "program";
    fs::create_directory(folder);
    fs::copy_file(BinFolder() / "VorskPolice", folder / "VorskPolice");
    fs::copy_file(BinFolder() / "libVorsk.so", folder / "libVorsk.so");
    uint16_t port = 0;
    const int holder = ListenOnLowPort(port);
    ASSERT_GE(holder, 0);
    WriteBytes((folder / "Option.ini").string(),
               "[SysOption]\r\nPolicePortNo=" + std::to_string(port) + "\r\n");
    const std::time_t now = std::time(nullptr);
    char logName[32];
    std::strftime(logName, sizeof logName, "%Y%m%d.LOG", std::localtime(&now));
    // The log of the day is created beforehand, because the program cannot create files in a
    // read-only folder but can still write to one that exists and that it owns. The name uses
    // local time.
    WriteBytes((folder / logName).string(), "");
    if (::geteuid() == 0) {
        for (const auto& entry : fs::recursive_directory_iterator(root.Path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), Nobody, Nobody), 0);
        ASSERT_EQ(::chown(root.Path().c_str(), Nobody, Nobody), 0);
    }
    // Done last, after the files are written and handed over. The owner's bits are enough, as the
    // folder belongs to the user the program runs as.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);

    // RunProgram waits without a time limit, so the test relies on the busy port ending this
    // start.
    const TRun run = RunProgram(folder, {"--headless"});
    ::close(holder);
    // The rights come back before anything is compared, so the folder can be deleted whatever the
    // expectations say.
    fs::permissions(folder, fs::perms::owner_all);

    EXPECT_EQ(run.Status, 1);
    // The same text is looked for in both places: after "VorskPolice: " on standard error, and
    // after a blank in the daily log.
    const std::string folderText = "The program folder " + folder.string() +
                                   "/ cannot be written (Permission denied): no daily log, and "
                                   "the reader cannot leave its card files";
    const std::string portText = "Could not bind socket. Address and port are already in use.";
    // The whole output is compared, so the order is fixed: the folder, the port, then the hint
    // about the service. Any further line would fail the test.
    EXPECT_EQ(run.Output, "VorskPolice: " + folderText + "\nVorskPolice: port " +
                              std::to_string(port) + ": " + portText +
                              "\nVorskPolice: When the service vorskpolice.service runs on this "
                              "computer, it holds this port: a desk runs either the service or "
                              "the window, not both (systemctl status vorskpolice.service shows "
                              "whether it runs).\n");
    const std::string log = ReadBytes((folder / logName).string());
    // The blank in front and the line end behind pin the message to the end of a log line; what
    // the line begins with is left open.
    EXPECT_NE(log.find(" " + folderText + "\r\n"), std::string::npos) << log;
    EXPECT_NE(
        log.find(" Could not listen on port " + std::to_string(port) + ": " + portText + "\r\n"),
        std::string::npos)
        << log;
}

}  // namespace
