#pragma once
// The files of the simulated door lock encoder, all in the program folder:
// DoorlockSim.ini (UTF-8, read at every call: results, errors, delays, the next card
// number), DoorlockSim.state (the card on the encoder and the next card number; replaced
// whole at every change, owner-only) and DoorlockSim.journal (UTF-8, one line per call with
// every argument, owner-only). Built on the drivers' support unit (DriverSupportUnit.h).
//
// With [Encoder] MemoryOnly=1 (read when the driver opens) the encoder writes no file: the
// state lives in memory (cards are numbered from NextCardNo again at each open) and there
// is no journal. For benchmarks, where the encoder's own writes would stand beside the
// record store's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "CodePageUnit.h"
#include "DriverSupportUnit.h"

namespace doorlock_sim {

enum class TOutcome { Ok, Fail, Error };

// What DoorlockSim.ini says for one operation (its section).
struct TOperationSetting {
    TOutcome Outcome = TOutcome::Ok;
    std::string ErrorText;  // UTF-8
    int64_t DelayMs = 0;
};

struct TSimSettings {
    // Read from the section of the operation's name: Result=ok|fail|error, ErrorText,
    // DelayMs. A missing file, section or key gives ok, a standard text, 0.
    TOperationSetting Operation;
    // [Card] NextCardNo: when set to a value other than the one taken before, the next card
    // gets this number.
    std::optional<int64_t> NextCardNo;
    // [Encoder] MemoryOnly=1: no state file and no journal (heeded when the driver opens).
    bool MemoryOnly = false;
};

TSimSettings ReadSettings(const std::string& iniFile, std::string_view operation);

struct TSimState {
    int64_t NextCardNo = 1;
    std::optional<int64_t> CardOnEncoder;
    std::optional<int64_t> TakenNextCardNo;  // the ini's NextCardNo last taken over
};

// A missing or unreadable file gives the initial state.
TSimState ReadState(const std::string& stateFile);
// Replaces the file whole (driver_support::ReplaceFile), owner-only. False when that fails;
// the old file then stays as it was.
bool WriteState(const std::string& stateFile, const TSimState& state);

// A day count as "yyyy-MM-dd HH:mm:ss.zzz" (local time as the host counts it).
std::string FormatDayCount(double value);

// GBK to UTF-8 and back, by the program's code page conversions.
inline std::string GbkToUtf8(std::string_view gbk) { return CodePageToUtf8(gbk); }
inline std::string Utf8ToGbk(std::string_view utf8) { return Utf8ToCodePage(utf8); }

using driver_support::CopyGbk;

}  // namespace doorlock_sim
