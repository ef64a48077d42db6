/*
 * Reads the simulator's ini and state files, writes the state back, and formats day counts for the
 * journal. Both readers load the whole file and go through it line by line, skipping what they do
 * not recognise, so a missing file simply yields the defaults. ReadState and WriteState must agree
 * on the key names and on an empty value meaning none.
 */
#include "DoorlockSimFilesUnit.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "DriverSupportUnit.h"

namespace doorlock_sim {

namespace {

using driver_support::SameIgnoringCase;
using driver_support::Trim;

// A value without its comment: "; ..." after a blank ends it.
std::string_view WithoutComment(std::string_view value) {
    // A semicolon inside a word is kept: "a;b ; note" gives "a;b".
    for (size_t i = 0; i < value.size(); ++i)
        if (value[i] == ';' && (i == 0 || value[i - 1] == ' ' || value[i - 1] == '\t'))
            return Trim(value.substr(0, i));
    return Trim(value);
}

// Accepts a whole decimal number only: empty text, trailing characters such as "12x" and values
// beyond int64_t give nullopt. The plus sign is removed first because from_chars does not take
// one.
std::optional<int64_t> ParseInt64(std::string_view text) {
    int64_t value = 0;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A file that cannot be opened reads as empty text, with no error reported.
std::string ReadWhole(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FormatParts(int year, int month, int day, int64_t msecs) {
    // Room for seven fields of any int and their six separators, so that a value out of its
    // range shows as it is instead of being cut off.
    char text[7 * 11 + 6 + 1];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, month, day,
                  static_cast<int>(msecs / 3'600'000), static_cast<int>(msecs / 60'000 % 60),
                  static_cast<int>(msecs / 1000 % 60), static_cast<int>(msecs % 1000));
    return text;
}

}  // namespace

// Collects the section named after the operation plus the shared Card and Encoder keys. When a key
// is repeated, the last line wins.
TSimSettings ReadSettings(const std::string& iniFile, std::string_view operation) {
    TSimSettings settings;
    settings.Operation.ErrorText = "Simulated encoder error in " + std::string(operation);
    std::istringstream lines(ReadWhole(iniFile));
    std::string section;
    for (std::string line; std::getline(lines, line);) {
        const std::string_view text = Trim(line);
        if (text.empty() || text.front() == ';' || text.front() == '#') continue;
        if (text.front() == '[') {
            // Without a closing bracket the rest of the line is the section name.
            const size_t close = text.find(']');
            section = std::string(Trim(text.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
            continue;
        }
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = Trim(text.substr(0, equals));
        const std::string_view value = WithoutComment(text.substr(equals + 1));
        if (SameIgnoringCase(section, operation)) {
            if (SameIgnoringCase(key, "Result")) {
                // Any other word, a misspelt one included, means Ok.
                settings.Operation.Outcome = SameIgnoringCase(value, "fail")    ? TOutcome::Fail
                                             : SameIgnoringCase(value, "error") ? TOutcome::Error
                                                                                : TOutcome::Ok;
            } else if (SameIgnoringCase(key, "ErrorText")) {
                settings.Operation.ErrorText = std::string(value);
            } else if (SameIgnoringCase(key, "DelayMs")) {
                settings.Operation.DelayMs = ParseInt64(value).value_or(0);
            }
        } else if (SameIgnoringCase(section, "Card") && SameIgnoringCase(key, "NextCardNo")) {
            settings.NextCardNo = ParseInt64(value);
        } else if (SameIgnoringCase(section, "Encoder") && SameIgnoringCase(key, "MemoryOnly")) {
            settings.MemoryOnly = ParseInt64(value).value_or(0) != 0;
        }
    }
    return settings;
}

TSimState ReadState(const std::string& stateFile) {
    TSimState state;
    std::istringstream lines(ReadWhole(stateFile));
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string_view key = Trim(std::string_view(line).substr(0, equals));
        const std::optional<int64_t> value =
            ParseInt64(Trim(std::string_view(line).substr(equals + 1)));
        // An unreadable NextCardNo keeps the default, while the two optional fields become empty,
        // which is how WriteState's blank value comes back as none.
        if (key == "NextCardNo" && value) state.NextCardNo = *value;
        if (key == "CardOnEncoder") state.CardOnEncoder = value;
        if (key == "TakenNextCardNo") state.TakenNextCardNo = value;
    }
    return state;
}

bool WriteState(const std::string& stateFile, const TSimState& state) {
    std::string text = "NextCardNo=" + std::to_string(state.NextCardNo) + "\n";
    text +=
        "CardOnEncoder=" + (state.CardOnEncoder ? std::to_string(*state.CardOnEncoder) : "") + "\n";
    text +=
        "TakenNextCardNo=" + (state.TakenNextCardNo ? std::to_string(*state.TakenNextCardNo) : "") +
        "\n";
    return driver_support::ReplaceFile(stateFile, text);
}

std::string FormatDayCount(double value) {
    // Written as a negated comparison so that NaN is turned away too. The bound also keeps the
    // millisecond product well within int64_t.
    if (!(std::fabs(value) < 3'000'000.0)) return "(no date)";
    constexpr int64_t MSecsPerDay = 86'400'000;
    // Rounding to milliseconds before splitting off the days lets a time just short of midnight
    // carry into the next day instead of showing as 24:00.
    const auto total = static_cast<int64_t>(std::llround(std::fabs(value) * MSecsPerDay));
    int64_t days = total / MSecsPerDay;
    // Only the day part is signed; the fraction counts forward from midnight either way. So -1.25
    // is day -1 at 06:00, 1899-12-29 06:00:00.000.
    if (value < 0) days = -days;
    // Days from 1970-01-01, then the civil date (H. Hinnant's civil_from_days).
    int64_t z = days - 25569 + 719468;
    // Division truncates toward zero, so a negative z is shifted first to round down. For 25569.5,
    // z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, giving 1970-01-01 12:00:00.000.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // The computed year starts in March, so January and February belong to the next civil year:
    // 369 + 1600 + 1 = 1970.
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
    return FormatParts(year, month, day, total % MSecsPerDay);
}

}  // namespace doorlock_sim
