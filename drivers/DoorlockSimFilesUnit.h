#pragma once
// The files of the simulated door lock encoder, all in the program folder:
// DoorlockSim.ini (UTF-8, read at every call: results, errors, delays, the next card
// number), DoorlockSim.state (the card on the encoder and the next card number; replaced
// whole at every change, owner-only) and DoorlockSim.journal (UTF-8, one line per call with
// every argument, owner-only). Nothing here is shared with the server.
//
// With [Encoder] MemoryOnly=1 (read when the driver opens) the encoder writes no file: the
// state lives in memory (cards are numbered from NextCardNo again at each open) and there
// is no journal. For benchmarks, where the encoder's own writes would stand beside the
// record store's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// Writes a temporary file beside it (owner-only from its creation), syncs it and renames
// it over the old one. False when that fails; the old file then stays as it was.
bool WriteState(const std::string& stateFile, const TSimState& state);

// Appends one line (a line end is added) to the journal, created owner-only.
void AppendJournal(const std::string& journalFile, std::string_view line);

// A day count as "yyyy-MM-dd HH:mm:ss.zzz" (local time as the host counts it).
std::string FormatDayCount(double value);
// The local time now as "yyyy-MM-dd HH:mm:ss.zzz".
std::string NowText();

// GBK to UTF-8 and back; bytes that do not convert become "?".
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);

// Copies GBK text into a host buffer of size bytes, NUL-terminated, cut before a character
// that does not fit whole.
void CopyGbk(std::string_view gbk, char* buffer, size_t size);

}  // namespace doorlock_sim
