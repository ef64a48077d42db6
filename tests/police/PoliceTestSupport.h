#pragma once
// Small helpers of the police tests: a temporary folder, files, and the daily log's entries.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "CodePageUnit.h"

namespace police_test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TTempFolder {
public:
    TTempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "police-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // The folder with a trailing "/", followed by name.
    std::string File(std::string_view name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void WriteBytes(const std::string& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

}  // namespace police_test
