/*
 * Turns the text of the simulator's small ini-style files into operation settings and card fields.
 * Both SimOperation and SimCard go through IniValue, which scans the whole text again for each key
 * and keeps nothing between calls. ReadSimFile fetches the text; the caller passes it on, so one
 * reading of the file can serve several lookups.
 */
#include "MemberSimUnit.h"

#include <algorithm>
#include <charconv>

#include "DriverSupportUnit.h"
#include "FileBytesUnit.h"

namespace {

constexpr std::size_t MaxFileBytes = 1 << 20;

using driver_support::SameIgnoringCase;
using driver_support::Trim;

// The value of key in section (names without regard to letter case), comment removed and
// trimmed; the first of repeated keys counts.
std::optional<std::string> IniValue(std::string_view text, std::string_view section,
                                    std::string_view key) {
    // Without this a byte order mark would stick to the first line and hide a section header
    // there.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // The last line may lack a line end; text is then emptied, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.starts_with('[')) {
            const std::size_t close = line.find(']');
            // A header without "]" belongs to no section, so the keys below it are skipped. A
            // section may appear twice: the search goes on into the later one while the key is not
            // found.
            inSection = close != std::string_view::npos &&
                        SameIgnoringCase(Trim(line.substr(1, close - 1)), section);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inSection || line.starts_with(';') || equals == std::string_view::npos) continue;
        if (!SameIgnoringCase(Trim(line.substr(0, equals)), key)) continue;
        std::string_view value = line.substr(equals + 1);
        // The value ends at the first ";", so "Error=low; battery" gives "low". A key with nothing
        // after "=" gives an empty string, not nullopt.
        return std::string(Trim(value.substr(0, value.find(';'))));
    }
    return std::nullopt;
}

}  // namespace

TSimOperation SimOperation(std::string_view iniText, std::string_view operation) {
    TSimOperation settings;
    settings.Error = IniValue(iniText, operation, "Error").value_or("");
    if (auto result = IniValue(iniText, operation, "Result")) {
        if (SameIgnoringCase(*result, "failure")) {
            settings.Result = TSimResult::Failure;
        } else if (SameIgnoringCase(*result, "error")) {
            settings.Result = TSimResult::Error;
        } else if (!SameIgnoringCase(*result, "success")) {
            // An empty "Result=" lands here too, while a missing key leaves Success. The text
            // replaces any Error read above, so a typing error in the ini shows itself in the
            // message.
            settings.Result = TSimResult::Error;
            settings.Error = "MemberSim.ini: [" + std::string(operation) + "] Result=" + *result +
                             " is not success, failure or error";
        }
    }
    if (auto delay = IniValue(iniText, operation, "DelayMs")) {
        long long ms = 0;
        // from_chars leaves ms at 0 when there is no number or it overflows. "250ms" gives 250,
        // "-5" is clamped to 0 and "90000" to 60000.
        std::from_chars(delay->data(), delay->data() + delay->size(), ms);
        settings.DelayMs = static_cast<int>(std::clamp<long long>(ms, 0, MaxSimDelayMs));
    }
    return settings;
}

TSimCard SimCard(std::string_view iniText) {
    // Missing keys become empty texts. MemberSim.card is read by this same function, and WriteCard
    // uses it to test whether a number survives the round trip.
    auto value = [&](std::string_view key) { return IniValue(iniText, "Card", key).value_or(""); };
    return {value("CardNo"), value("Password"), value("ExpireDate"), value("GuestName"),
            value("Score")};
}

std::optional<std::string> ReadSimFile(const std::string& path) {
    return ReadSmallFile(path, MaxFileBytes);
}
