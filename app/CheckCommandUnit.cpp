/*
 * Produces the --check report and turns it into an exit status. RunCheckCommand gathers the
 * settings once, reports the option file, then walks a table of checks that share one
 * TCheckReport. That report counts problems as they are written, so the closing line and the
 * status are right only after the last check has run.
 */
#include "CheckCommandUnit.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <ostream>

#include "CheckDevicesUnit.h"
#include "CheckRecordStoreUnit.h"
#include "CheckReportUnit.h"
#include "CheckSettingsUnit.h"
#include "InterfaceModeUnit.h"
#include "PortProbeUnit.h"
#include "RunningServerUnit.h"
#include "VersionUnit.h"

namespace {

// The mode's table row names the settings key that holds the port; a mode without a row is checked
// as police. A port that cannot be bound stays a note when RunningServerOnPort finds this folder's
// own VorskPolice on it, so a check beside the live server can still return 0.
void CheckPort(const TCheckInput& input, TCheckReport& check) {
    const TInterfaceModeInfo* info = InterfaceModeInfo(input.CommandLine.Mode);
    if (info == nullptr) info = InterfaceModeInfo(PoliceInterfaceMode);
    const std::string portKey(SysOptionKeyName(info->PortNo));
    const int32_t port = IntegerInForce(input.Settings, portKey);
    const std::string bindProblem = PortBindProblem(port);
    if (bindProblem.empty())
        check.Ok("port " + std::to_string(port) + " (" + portKey + ") can be bound");
    else if (const std::optional<pid_t> running =
                 RunningServerOnPort(static_cast<uint16_t>(port), input.Folder + "VorskPolice"))
        // This installation's own server: after a restart (an upgrade) that is what should be.
        check.Note("port " + std::to_string(port) + " (" + portKey +
                   ") is in use by the running VorskPolice (process " + std::to_string(*running) +
                   ")");
    else
        check.Problem("port " + std::to_string(port) + " (" + portKey +
                      ") cannot be bound: " + bindProblem);
}

// access judges by the real user and group of the process running --check, so the answer fits the
// server only when both run as the same user.
void CheckFolderWritable(const TCheckInput& input, TCheckReport& check) {
    if (::access(input.Folder.c_str(), W_OK) == 0)
        check.Ok("the program folder " + input.Folder + " can be written");
    else
        check.Problem("the program folder " + input.Folder + " cannot be written (" +
                      std::strerror(errno) +
                      "): no daily log, and the reader cannot leave its card files");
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
    {EveryMode, CheckInstallIni},
};

void ReportStart(const TCheckInput& input, TCheckReport& check) {
    // The mode is a bit number, not a mask, hence the shift. Each of the three modes gets seven
    // rows: the six for every mode and its own device check.
    for (const TCheckRow& row : Checks)
        if (row.Modes & (1u << input.CommandLine.Mode)) row.Check(input, check);
}

}  // namespace

int RunCheckCommand(const std::string& folder, const TCommandLine& commandLine, std::ostream& out) {
    out << "VorskPolice " << ProgramVersion << " --check: the " << CheckedModeName(commandLine.Mode)
        << " interface in " << folder << "\n\n";
    TCheckReport check(out);
    const TSettingsReport settings = ReportSettings(folder);
    ReportOptionFile(settings, commandLine.Mode, check, out);
    // TCheckInput holds references, so the three objects must outlive this call; they do.
    ReportStart({folder, commandLine, settings}, check);
    out << "\n";
    if (check.Problems() == 0) {
        out << "Nothing stands in the way of a start.\n";
        return 0;
    }
    out << check.Problems() << (check.Problems() == 1 ? " problem" : " problems") << " found.\n";
    return 1;
}
