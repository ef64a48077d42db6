#include "CheckCommandUnit.h"

#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "CodePageUnit.h"
#include "DoorlockDriver.h"
#include "DoorlockDriverUnit.h"
#include "GlobalsUnit.h"
#include "MemberDriver.h"
#include "MemberDriverUnit.h"
#include "PeerFilterUnit.h"
#include "PortProbeUnit.h"
#include "RecordStoreCheckUnit.h"
#include "RecordStoreLocationUnit.h"
#include "SettingsReportUnit.h"
#include "SharedRecordStoreCheckUnit.h"
#include "VersionUnit.h"
#include "VorskLibraryUnit.h"

namespace {

const char* ModeName(int32_t mode) {
    switch (mode) {
        case DoorlockInterfaceMode:
            return "door lock";
        case MemberInterfaceMode:
            return "member card";
        default:
            return "police";
    }
}

std::string Quoted(const std::string& codePage) {
    return std::string("\"").append(CodePageToUtf8(codePage)).append("\"");
}

std::string OriginText(const TSettingReport& key) {
    switch (key.Origin) {
        case TValueOrigin::File:
            return key.FileText.empty() ? "file" : "file (written " + Quoted(key.FileText) + ")";
        case TValueOrigin::NoFile:
            return "default: no Option.ini";
        case TValueOrigin::Unreadable:
            return "default: Option.ini cannot be read";
        case TValueOrigin::NoSection:
            return "default: no section [" + std::string(key.Key.Section) + "]";
        case TValueOrigin::NoKey:
            return "default: no key";
        case TValueOrigin::Unusable:
            return "default: unusable value " + Quoted(key.FileText);
    }
    return {};
}

std::string InForceText(const TSettingReport& key) {
    return key.InForce.empty() ? "(empty)" : CodePageToUtf8(key.InForce);
}

std::string UserName(uid_t user) {
    const passwd* entry = ::getpwuid(user);
    return entry ? entry->pw_name : std::to_string(user);
}

std::string GroupName(gid_t group) {
    const struct group* entry = ::getgrgid(group);
    return entry ? entry->gr_name : std::to_string(group);
}

// "; the file belongs to root:root with mode 0600", or nothing when it cannot be told.
std::string FileOwnerAndMode(const std::string& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return "; the file belongs to " + UserName(status.st_uid) + ":" + GroupName(status.st_gid) +
           " with mode " + mode;
}

std::string Padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text + " ";
}

class TCheckReport {
public:
    explicit TCheckReport(std::ostream& out) : out_(out) {}
    void Ok(const std::string& text) { out_ << "  ok       " << text << "\n"; }
    void Note(const std::string& text) { out_ << "  note     " << text << "\n"; }
    void Problem(const std::string& text) {
        out_ << "  PROBLEM  " << text << "\n";
        ++problems_;
    }
    int Problems() const { return problems_; }

private:
    std::ostream& out_;
    int problems_ = 0;
};

int32_t IntegerInForce(const TSettingsReport& settings, std::string_view name) {
    for (const TSettingReport& key : settings.Keys)
        if (key.Key.Name == name) return std::stoi(key.InForce);
    return 0;
}

const TSettingReport* KeyReport(const TSettingsReport& settings, std::string_view name) {
    for (const TSettingReport& key : settings.Keys)
        if (key.Key.Name == name) return &key;
    return nullptr;
}

constexpr unsigned PoliceOnly = 1u << PoliceInterfaceMode;
constexpr unsigned DoorlockOnly = 1u << DoorlockInterfaceMode;
constexpr unsigned MemberOnly = 1u << MemberInterfaceMode;
constexpr unsigned EveryMode = PoliceOnly | DoorlockOnly | MemberOnly;

// The interface modes that read a key: its port, the door lock options and the record store
// for their mode, the reader port for the police interface; ScanPortNo for none; the
// password, the peers, the log retention and the idle time for every mode.
unsigned ModesReading(const TSettingKey& key) {
    if (key.Name == "PolicePortNo" || key.Name == "PortName") return PoliceOnly;
    if (key.Name == "MemberPortNo") return MemberOnly;
    if (key.Name == "ScanPortNo") return 0;
    if (key.Name == "DoorlockPortNo" || key.Section == "DoorlockOption" ||
        key.Section == "RecordStore")
        return DoorlockOnly;
    return EveryMode;
}

std::string ReadersText(unsigned modes) {
    if (modes == 0) return "no interface reads it";
    std::string text;
    for (int32_t mode : {PoliceInterfaceMode, DoorlockInterfaceMode, MemberInterfaceMode})
        if (modes & (1u << mode))
            text += std::string(text.empty() ? "" : " and the ") + ModeName(mode);
    return "only the " + text + " interface reads it";
}

// A check judges the keys its mode reads and those every mode reads; an unusable value of
// another mode's key is only a note.
void ReportOptionFile(const TSettingsReport& settings, int32_t mode, TCheckReport& check,
                      std::ostream& out) {
    out << "Option.ini: " << settings.FileName << "\n";
    if (!settings.FileExists)
        check.Note("there is no Option.ini: every key has its default");
    else if (settings.ReadError != 0)
        check.Problem("Option.ini cannot be read by the user " + UserName(::geteuid()) + " (" +
                      std::strerror(settings.ReadError) + FileOwnerAndMode(settings.FileName) +
                      "): every key has its default");
    else
        check.Ok("Option.ini is read");
    if (settings.ByteOrderMark)
        check.Note(
            "Option.ini begins with a UTF-8 byte order mark, which is skipped; the rest "
            "is read as GBK text");

    // The value column as wide as its longest value, so that "From" stays one column.
    size_t valueWidth = 20;
    for (const TSettingReport& key : settings.Keys)
        valueWidth = std::max(valueWidth, InForceText(key).size());
    out << "\n"
        << Padded("Section", 15) << Padded("Key", 20) << Padded("In force", valueWidth) << "From\n";
    for (const TSettingReport& key : settings.Keys) {
        out << Padded(std::string(key.Key.Section), 15) << Padded(std::string(key.Key.Name), 20)
            << Padded(InForceText(key), valueWidth) << OriginText(key) << "\n";
    }
    out << "\n";
    for (const TSettingReport& key : settings.Keys) {
        if (key.Origin != TValueOrigin::Unusable) continue;
        const std::string text =
            "[" + std::string(key.Key.Section) + "] " + std::string(key.Key.Name) + " = " +
            Quoted(key.FileText) + " is not a whole number" +
            (key.FileText.find_first_of(";#") != std::string::npos
                 ? " (a comment after a value is read as part of it: put the comment on a line "
                   "of its own)"
                 : "") +
            "; the default " + key.InForce + " is in force";
        const unsigned modes = ModesReading(key.Key);
        if (modes & (1u << mode))
            check.Problem(text);
        else
            check.Note(text + " (" + ReadersText(modes) + ")");
    }
}

void ReportPeers(const TSettingsReport& settings, TCheckReport& check) {
    const TSettingReport* peers = KeyReport(settings, "AllowedPeers");
    const TPeerFilter filter(peers ? peers->InForce : std::string());
    if (filter.AllowsEveryPeer()) {
        check.Ok("AllowedPeers: every peer may connect");
        return;
    }
    std::string entries;
    for (const std::string& entry : filter.Entries())
        entries += (entries.empty() ? "" : ", ") + entry;
    for (const std::string& bad : filter.BadEntries())
        check.Problem("AllowedPeers: " + Quoted(bad) +
                      " is neither an IPv4 address nor a prefix such as 10.0.0.0/8; ignored");
    if (entries.empty())
        check.Problem("AllowedPeers holds no usable entry: no peer may connect");
    else
        check.Ok("AllowedPeers: only " + entries + " may connect");
}

// What every check sees.
struct TCheckInput {
    const std::string& Folder;
    const TCommandLine& CommandLine;
    const TSettingsReport& Settings;
};

void CheckPort(const TCheckInput& input, TCheckReport& check) {
    const int32_t mode = input.CommandLine.Mode;
    const std::string portKey = mode == DoorlockInterfaceMode ? "DoorlockPortNo"
                                : mode == MemberInterfaceMode ? "MemberPortNo"
                                                              : "PolicePortNo";
    const int32_t port = IntegerInForce(input.Settings, portKey);
    const std::string bindProblem = PortBindProblem(port);
    if (bindProblem.empty())
        check.Ok("port " + std::to_string(port) + " (" + portKey + ") can be bound");
    else
        check.Problem("port " + std::to_string(port) + " (" + portKey +
                      ") cannot be bound: " + bindProblem);
}

void CheckFolderWritable(const TCheckInput& input, TCheckReport& check) {
    if (::access(input.Folder.c_str(), W_OK) == 0)
        check.Ok("the program folder " + input.Folder + " can be written");
    else
        check.Problem("the program folder " + input.Folder + " cannot be written (" +
                      std::strerror(errno) +
                      "): no daily log, and the reader cannot leave its card files");
}

// Names the reader through the library's optional VorskDescribeReader (see Vorsk.h): the
// simulated reader, the port where a reader module answered, or the ports asked. A reader
// that is not attached now is a note, not a problem: the server starts without it.
void DescribeReader(const std::string& library, TCheckReport& check) {
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    using TDescribe = int32_t (*)(char*, int32_t);
    if (auto describe = reinterpret_cast<TDescribe>(::dlsym(handle, "VorskDescribeReader"))) {
        char text[2048] = {};
        if (describe(text, sizeof text) == TVorskLibrary::SuccessResult) {
            std::string line = std::string("reader: ") + text;
            if (std::string_view(text).starts_with("no "))
                check.Note(line);
            else
                check.Ok(line);
        }
    }
    ::dlclose(handle);
}

void CheckReaderLibrary(const TCheckInput& input, TCheckReport& check) {
    const std::string library = input.Folder + "libVorsk.so";
    try {
        TVorskLibrary binding(library);
        check.Ok("the reader library " + library + " loads with all its functions");
        DescribeReader(library, check);
    } catch (const std::exception& error) {
        check.Problem(error.what());
    }
}

// A fresh empty folder for a driver opened only to be checked, removed with what the
// driver left in it: a driver keeps its files in the folder it is opened for, and the
// check changes none of the program folder's.
class TScratchFolder {
public:
    TScratchFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorskpolice-check-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("no scratch folder for the driver could be made in " +
                                     pattern.substr(0, pattern.rfind('/')) + " (" +
                                     std::strerror(errno) + ")");
        path_ = pattern;
    }
    ~TScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    // The folder, ending in "/".
    std::string Path() const { return path_ + "/"; }

private:
    std::string path_;
};

bool HasDriverFile(const TCheckInput& input, TCheckReport& check) {
    if (!input.CommandLine.DriverFile.empty()) return true;
    check.Note(std::string("no --driver: the ") + ModeName(input.CommandLine.Mode) +
               " device slot stays empty and every request is answered as failed");
    return false;
}

// The driver is opened and released as at a start, by the device's own loader (its entry
// function, the interface version, the table), but for a scratch folder.
void CheckDoorlockDriver(const TCheckInput& input, TCheckReport& check) {
    if (!HasDriverFile(input, check)) return;
    try {
        TScratchFolder scratch;
        TDoorlockDriver driver(input.CommandLine.DriverFile, scratch.Path());
        check.Ok("the door lock driver " + input.CommandLine.DriverFile +
                 " opens and speaks interface version " +
                 std::to_string(VORSK_DOORLOCK_ABI_VERSION));
    } catch (const TDoorlockDriverError& error) {
        check.Problem(CodePageToUtf8(error.what()));
    } catch (const std::exception& error) {
        check.Problem(error.what());
    }
}

void CheckMemberDriver(const TCheckInput& input, TCheckReport& check) {
    if (!HasDriverFile(input, check)) return;
    try {
        TScratchFolder scratch;
        TMemberDriver driver(input.CommandLine.DriverFile, scratch.Path());
        check.Ok("the member card driver " + input.CommandLine.DriverFile +
                 " opens and speaks interface version " + std::to_string(VORSK_MEMBER_ABI_VERSION));
    } catch (const std::exception& error) {
        check.Problem(CodePageToUtf8(error.what()));
    }
}

// What the door lock interface keeps in Client.mdb under the settings in force, as the
// loss a person sees without it; empty when it keeps nothing there.
std::string RecordStoreUse(const TSettingsReport& settings) {
    std::string use;
    if (IntegerInForce(settings, "UseNativeDoorlockDb") != 0)
        use =
            "with UseNativeDoorlockDb=1 a copy card cannot take the start time kept for its "
            "room";
    if (IntegerInForce(settings, "SaveDoorlockRecord") != 0)
        use += std::string(use.empty() ? "" : ", and ") +
               "with SaveDoorlockRecord=1 no issued card is recorded";
    return use;
}

// Client.mdb, read without a change. The door lock interface needs it when a setting has it
// keep rooms' start times or issued cards; every mode opens it at start and logs its absence.
void CheckRecordStore(const TCheckInput& input, TCheckReport& check) {
    const std::string file = RecordStoreLocationIn(input.Folder).FileName;
    const bool doorlock = input.CommandLine.Mode == DoorlockInterfaceMode;
    const std::string use = doorlock ? RecordStoreUse(input.Settings) : std::string();
    // A store that [RecordStore] puts elsewhere (a PostgreSQL database several desks share)
    // is checked by reaching it; only the door lock interface uses it. A shared store that
    // the settings keep empty shares nothing between the desks.
    if (const std::optional<TRecordStoreCheck> shared = CheckSharedRecordStore(input.Folder)) {
        if (shared->Reachable)
            check.Ok(shared->Text);
        else if (doorlock)
            check.Problem(shared->Text);
        else
            check.Note(shared->Text);
        if (doorlock && use.empty())
            check.Problem(
                "the shared record store keeps nothing: UseNativeDoorlockDb and "
                "SaveDoorlockRecord are both 0, so a copy card at one desk cannot take the start "
                "time another desk issued, and no issued card is recorded; set both to 1 in "
                "[DoorlockOption]");
        return;
    }
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        if (!use.empty())
            check.Problem("there is no door lock record store " + file + ": " + use +
                          "; create it with VorskPolice --create-record-store");
        else if (doorlock)
            check.Note(
                "there is no Client.mdb: the door lock interface keeps nothing in it "
                "while UseNativeDoorlockDb and SaveDoorlockRecord are 0; every start "
                "writes one daily log entry about it");
        else
            check.Note(
                "there is no Client.mdb: only the door lock interface uses it; every "
                "start writes one daily log entry about it");
        return;
    }
    if (!doorlock) return;
    std::string fault = CodePageToUtf8(RecordStoreFault(file));
    if (fault.empty() && ::access(file.c_str(), R_OK | W_OK) != 0)
        fault = std::string("it cannot be written (") + std::strerror(errno) + ")";
    if (fault.empty()) {
        check.Ok("the door lock record store " + file +
                 " opens with the tables T_Room and T_IssueCardRecord and all their columns");
        if (use.empty())
            check.Note("the door lock record store " + file +
                       " keeps nothing while UseNativeDoorlockDb and SaveDoorlockRecord are 0: "
                       "set both to 1 in [DoorlockOption] to keep rooms' start times and issued "
                       "cards");
    } else if (!use.empty())
        check.Problem("the door lock record store " + file + " cannot be used: " + fault + "; " +
                      use);
    else
        check.Note("the door lock record store " + file + " cannot be used: " + fault +
                   "; it keeps nothing while UseNativeDoorlockDb and SaveDoorlockRecord are 0");
}

void CheckPeers(const TCheckInput& input, TCheckReport& check) {
    ReportPeers(input.Settings, check);
}

void CheckLogKeepDays(const TCheckInput& input, TCheckReport& check) {
    const int32_t keepDays = IntegerInForce(input.Settings, "LogKeepDays");
    if (keepDays > 0)
        check.Ok("LogKeepDays: daily logs older than " + std::to_string(keepDays) +
                 " days are deleted at start and once a day");
    else
        check.Ok("LogKeepDays: every daily log is kept");
}

// The checks in the order of the report: the modes each is for, and the check.
struct TCheckRow {
    unsigned Modes;
    void (*Check)(const TCheckInput& input, TCheckReport& check);
};

constexpr TCheckRow Checks[] = {
    {EveryMode, CheckPort},           {EveryMode, CheckFolderWritable},
    {PoliceOnly, CheckReaderLibrary}, {DoorlockOnly, CheckDoorlockDriver},
    {MemberOnly, CheckMemberDriver},  {EveryMode, CheckRecordStore},
    {EveryMode, CheckPeers},          {EveryMode, CheckLogKeepDays},
};

void ReportStart(const TCheckInput& input, TCheckReport& check) {
    for (const TCheckRow& row : Checks)
        if (row.Modes & (1u << input.CommandLine.Mode)) row.Check(input, check);
}

}  // namespace

int RunCheckCommand(const std::string& folder, const TCommandLine& commandLine, std::ostream& out) {
    out << "VorskPolice " << ProgramVersion << " --check: the " << ModeName(commandLine.Mode)
        << " interface in " << folder << "\n\n";
    TCheckReport check(out);
    const TSettingsReport settings = ReportSettings(folder);
    ReportOptionFile(settings, commandLine.Mode, check, out);
    ReportStart({folder, commandLine, settings}, check);
    out << "\n";
    if (check.Problems() == 0) {
        out << "Nothing stands in the way of a start.\n";
        return 0;
    }
    out << check.Problems() << (check.Problems() == 1 ? " problem" : " problems") << " found.\n";
    return 1;
}
