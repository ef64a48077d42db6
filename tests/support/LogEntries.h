#pragma once
// The entries of a daily log as a test reads them back.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "CodePageUnit.h"

namespace vorsk::test {

// The entries of a daily log, each as UTF-8 without its time stamp: a line that starts with
// "yyyy-mm-dd hh:mm:ss " opens an entry, any other line continues the one before (joined
// with "\r\n").
inline std::vector<std::string> LogEntries(std::string_view logBytes) {
    auto opensEntry = [](std::string_view line) {
        if (line.size() < 20) return false;
        for (std::size_t i = 0; i < 19; ++i) {
            const char c = line[i];
            const bool digit = c >= '0' && c <= '9';
            const char separator = i == 4 || i == 7     ? '-'
                                   : i == 10            ? ' '
                                   : i == 13 || i == 16 ? ':'
                                                        : 0;
            if (separator ? c != separator : !digit) return false;
        }
        return line[19] == ' ';
    };
    std::vector<std::string> entries;
    while (!logBytes.empty()) {
        std::size_t end = logBytes.find("\r\n");
        std::string_view line = logBytes.substr(0, end);
        logBytes.remove_prefix(end == std::string_view::npos ? logBytes.size() : end + 2);
        if (opensEntry(line) || entries.empty()) {
            entries.push_back(CodePageToUtf8(opensEntry(line) ? line.substr(20) : line));
        } else {
            entries.back() += "\r\n" + CodePageToUtf8(line);
        }
    }
    return entries;
}

}  // namespace vorsk::test
