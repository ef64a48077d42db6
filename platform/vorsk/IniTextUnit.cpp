/*
 * Turns the text of a settings file into a flat map and looks values up in it. ParseIni walks the
 * text once, line by line, carrying the current section along, and files each value under section,
 * newline and key. Find joins its arguments the same way but leaves their case alone, so a name
 * with capitals finds nothing.
 */
#include "IniTextUnit.h"

namespace {

std::string_view Trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

TIniValues ParseIni(std::string_view text) {
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(ByteOrderMark)) text.remove_prefix(ByteOrderMark.size());

    TIniValues values;
    std::string section;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // A last line without a newline gives npos; npos + 1 would wrap to 0, remove nothing and
        // keep the loop going forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.starts_with('[')) {
            std::size_t close = line.find(']');
            if (close != std::string_view::npos)
                section = LowerAscii(Trim(line.substr(1, close - 1)));
            continue;
        }
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || line.starts_with(';')) continue;
        std::string_view key = Trim(line.substr(0, equals));
        if (key.empty()) continue;
        std::string_view value = line.substr(equals + 1);
        value = Trim(value.substr(0, value.find(';')));
        // Lines are cut at newlines, so no name holds one and the joined key is unambiguous.
        // try_emplace leaves an earlier value in place.
        values.try_emplace(section + '\n' + LowerAscii(key), value);
    }
    return values;
}

std::optional<std::string_view> Find(const TIniValues& values, std::string_view section,
                                     std::string_view key) {
    std::string name(section);
    name.push_back('\n');
    name.append(key);
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    // The view points into the map's own string, so it must not outlive values.
    return std::string_view(found->second);
}
