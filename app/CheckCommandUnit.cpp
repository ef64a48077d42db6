#include "CheckCommandUnit.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "CodePageUnit.h"
#include "GlobalsUnit.h"
#include "PeerFilterUnit.h"
#include "PortProbeUnit.h"
#include "RecordStoreCheckUnit.h"
#include "SettingsReportUnit.h"
#include "SharedLibraryUnit.h"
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

std::string Quoted(const std::string& codePage) { return "\"" + CodePageToUtf8(codePage) + "\""; }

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

void ReportOptionFile(const TSettingsReport& settings, TCheckReport& check, std::ostream& out) {
    out << "Option.ini: " << settings.FileName << "\n";
    if (!settings.FileExists)
        check.Note("there is no Option.ini: every key has its default");
    else if (settings.ReadError != 0)
        check.Problem(std::string("Option.ini cannot be read (") +
                      std::strerror(settings.ReadError) + "): every key has its default");
    else
        check.Ok("Option.ini is read");
    if (settings.ByteOrderMark)
        check.Note(
            "Option.ini begins with a UTF-8 byte order mark, which is skipped; the rest "
            "is read as GBK text");

    out << "\n" << Padded("Section", 15) << Padded("Key", 20) << Padded("In force", 20) << "From\n";
    for (const TSettingReport& key : settings.Keys) {
        out << Padded(std::string(key.Key.Section), 15) << Padded(std::string(key.Key.Name), 20)
            << Padded(key.InForce.empty() ? "(empty)" : CodePageToUtf8(key.InForce), 20)
            << OriginText(key) << "\n";
    }
    out << "\n";
    for (const TSettingReport& key : settings.Keys)
        if (key.Origin == TValueOrigin::Unusable)
            check.Problem("[" + std::string(key.Key.Section) + "] " + std::string(key.Key.Name) +
                          " = " + Quoted(key.FileText) + " is not a whole number" +
                          (key.FileText.find_first_of(";#") != std::string::npos
                               ? " (a comment after a value is part of it)"
                               : "") +
                          "; the default " + key.InForce + " is in force");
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

void ReportStart(const std::string& folder, const TCommandLine& commandLine,
                 const TSettingsReport& settings, TCheckReport& check) {
    const std::string portKey = commandLine.Mode == DoorlockInterfaceMode ? "DoorlockPortNo"
                                : commandLine.Mode == MemberInterfaceMode ? "MemberPortNo"
                                                                          : "PolicePortNo";
    const int32_t port = IntegerInForce(settings, portKey);
    const std::string bindProblem = PortBindProblem(port);
    if (bindProblem.empty())
        check.Ok("port " + std::to_string(port) + " (" + portKey + ") can be bound");
    else
        check.Problem("port " + std::to_string(port) + " (" + portKey +
                      ") cannot be bound: " + bindProblem);

    if (::access(folder.c_str(), W_OK) == 0)
        check.Ok("the program folder " + folder + " can be written");
    else
        check.Problem("the program folder " + folder + " cannot be written (" +
                      std::strerror(errno) +
                      "): no daily log, and the reader cannot leave its card files");

    if (commandLine.Mode == PoliceInterfaceMode) {
        const std::string library = folder + "libVorsk.so";
        try {
            TVorskLibrary binding(library);
            check.Ok("the reader library " + library + " loads with all its functions");
        } catch (const std::exception& error) {
            check.Problem(error.what());
        }
    } else if (commandLine.DriverFile.empty()) {
        check.Note(std::string("no --driver: the ") + ModeName(commandLine.Mode) +
                   " device slot stays empty and every request is answered as failed");
    } else {
        // The driver's entry symbol and Client.mdb's tables are checked here once the door
        // lock and member card devices are part of the build; for now only the load.
        try {
            TSharedLibrary driver("The driver", commandLine.DriverFile);
            check.Ok("the driver " + commandLine.DriverFile + " loads");
        } catch (const std::exception& error) {
            check.Problem(error.what());
        }
    }

    // Only the door lock interface uses the record store; the others start without it.
    const TRecordStoreCheck store = CheckRecordStore(folder);
    if (store.Reachable)
        check.Ok(store.Text);
    else if (commandLine.Mode == DoorlockInterfaceMode)
        check.Problem(store.Text);
    else
        check.Note(store.Text);

    ReportPeers(settings, check);

    const int32_t keepDays = IntegerInForce(settings, "LogKeepDays");
    if (keepDays > 0)
        check.Ok("LogKeepDays: daily logs older than " + std::to_string(keepDays) +
                 " days are deleted at start and once a day");
    else
        check.Ok("LogKeepDays: every daily log is kept");
}

}  // namespace

int RunCheckCommand(const std::string& folder, const TCommandLine& commandLine, std::ostream& out) {
    out << "VorskPolice " << ProgramVersion << " --check: the " << ModeName(commandLine.Mode)
        << " interface in " << folder << "\n\n";
    TCheckReport check(out);
    const TSettingsReport settings = ReportSettings(folder);
    ReportOptionFile(settings, check, out);
    ReportStart(folder, commandLine, settings, check);
    out << "\n";
    if (check.Problems() == 0) {
        out << "Nothing stands in the way of a start.\n";
        return 0;
    }
    out << check.Problems() << (check.Problems() == 1 ? " problem" : " problems") << " found.\n";
    return 1;
}
