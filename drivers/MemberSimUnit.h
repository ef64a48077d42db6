#pragma once
// The simulated member card device: one reading of MemberSim.ini, the card number written
// onto the simulated card, and the journal of calls. Everything lives in the program folder.
//
// MemberSim.ini (UTF-8; everything after ";" is a comment) is read afresh at every call:
//   [Configure] [OpenPort] [ClosePort] [Beep] [WriteCard] [ReadCard]  one section per call:
//     Result=success|failure|error   missing: success; any other word: an error saying so
//     Error=TEXT                     the error's message for Result=error
//     DelayMs=N                      how long the call takes, 0..60000
//   [Card]  the card lying on the device: CardNo, Password, ExpireDate, GuestName, Score
// Without the file every call succeeds and the card holds nothing.
//
// MemberSim.card holds the card number of the last successful WriteCard ("CardNo=..."),
// written whole beside the old file and renamed over it; while it exists a read gives that
// number instead of [Card] CardNo. Delete it to put the [Card] card back. The simulated card
// holds a number of up to VORSK_MEMBER_TEXT_SIZE - 1 bytes (GBK), what a read can hand out,
// that reads back as it was written: a longer one, or one with a ";", a line end or blanks
// around it, is a failed write.
//
// MemberSim.journal gets one line per call: its operation, channel, ReadOption, the lengths
// of Value2 to Value4 (never their contents), how many calls were inside the device when it
// began (itself included; more than 1 means overlapping calls), and its result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class TSimResult { Success, Failure, Error };

struct TSimOperation {
    TSimResult Result = TSimResult::Success;
    std::string Error;  // UTF-8
    int DelayMs = 0;
};

struct TSimCard {  // UTF-8 texts
    std::string CardNo;
    std::string Password;
    std::string ExpireDate;
    std::string GuestName;
    std::string Score;
};

inline constexpr int MaxSimDelayMs = 60000;

// The settings of one operation ("WriteCard", ...) and the card, from the text of
// MemberSim.ini.
TSimOperation SimOperation(std::string_view iniText, std::string_view operation);
TSimCard SimCard(std::string_view iniText);

// Whole small files of the program folder: the bytes, or nothing when there is no such
// regular file (or it is larger than a megabyte). They are written with DriverSupportUnit.h.
std::optional<std::string> ReadSimFile(const std::string& path);
