#pragma once
// The reading of the library's small UTF-8 settings files (VorskSim.ini, VorskReader.ini):
// section and key names ignore ASCII case; the first of repeated keys counts; lines that are
// neither "[section]" nor "key=value" are skipped; everything from the first ";" of a value on
// is a comment; values are trimmed of blanks and tabs; a UTF-8 byte order mark is skipped.

#include <charconv>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// "section\nkey" in lower case -> value.
using TIniValues = std::map<std::string, std::string, std::less<>>;

TIniValues ParseIni(std::string_view text);

// The value of key in section (both in lower case), if the file has it.
std::optional<std::string_view> Find(const TIniValues& values, std::string_view section,
                                     std::string_view key);

// A decimal whole number with an optional sign, nothing else.
template <typename TNumber>
std::optional<TNumber> ParseNumber(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    TNumber number{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}
