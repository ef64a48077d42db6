#pragma once
// What every check of --check shares: the report the checks write their findings to, what a
// check sees (the program folder, the command line, the settings in force), and the interface
// modes as bits of a mask.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "CommandLineUnit.h"
#include "GlobalsUnit.h"
#include "SettingsReportUnit.h"

// The lines of the checks (UTF-8) on out, counting the problems. One report per run.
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

// What every check sees.
struct TCheckInput {
    const std::string& Folder;
    const TCommandLine& CommandLine;
    const TSettingsReport& Settings;
};

constexpr unsigned PoliceOnly = 1u << PoliceInterfaceMode;
constexpr unsigned DoorlockOnly = 1u << DoorlockInterfaceMode;
constexpr unsigned MemberOnly = 1u << MemberInterfaceMode;
constexpr unsigned EveryMode = PoliceOnly | DoorlockOnly | MemberOnly;

// The mode's name in the mode table ("police", "door lock" or "member card"); the police
// interface's for a mode without a table row.
const char* CheckedModeName(int32_t mode);

// The value in force of the key called name, as a number (0 when there is none).
int32_t IntegerInForce(const TSettingsReport& settings, std::string_view name);
// The report of the key called name; null when there is none.
const TSettingReport* KeyReport(const TSettingsReport& settings, std::string_view name);
