// The profile file reader and writer on arbitrary file content. The input is a small header
// and the file:
//
//   byte 0, 1   a section and a key name, each picked from a few names (letter case varies)
//   byte 2      the length n of a value to write
//   n bytes     the value (line breaks and blanks around it are dropped, as no value holds them)
//   the rest    the content of the file
//
// Checked: every integer and Boolean reading agrees with the text reading and with the
// number it spells; a value is never longer than the limit and has no blanks around it; a
// write reads back (also as an integer), and leaves every other key's value as it was.

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "IniFileUnit.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

constexpr std::array<std::string_view, 8> Sections{
    "SysOption", "sysoption", "DoorlockOption", "DOORLOCKOPTION",
    "A",         "a",         "Other",          "\xb9\xab\xb0\xb2"};
constexpr std::array<std::string_view, 8> Keys{
    "PolicePortNo",    "policeportno", "Password", "UseNativeDoorlockDb", "k", "K", "x",
    "\xc3\xdc\xc2\xeb"};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool SameAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return false;
    }
    return true;
}

// The file lives in a folder of its own in memory.
const std::string& FileName() {
    static const std::string name = [] {
        std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        std::string pattern = (base / "vorsk-fuzz-profile-XXXXXX").string();
        Require(::mkdtemp(pattern.data()) != nullptr, "a folder for the file");
        return pattern + "/Option.ini";
    }();
    return name;
}

void WriteFile(std::string_view content) {
    std::ofstream out(FileName(), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    Require(static_cast<bool>(out), "the file is written");
}

void CheckReadings(const TIniFile& file, std::string_view section, std::string_view key) {
    std::string text = file.ReadString(section, key, "");
    std::string missing = file.ReadString(section, key, "\x01");
    Require(text.size() <= TIniFile::MaxValueLength, "a value keeps to the limit");
    Require(text.empty() || (!IsBlank(text.front()) && !IsBlank(text.back())),
            "no blanks around a value");
    Require(text.find('\n') == std::string::npos, "a value is one line");
    Require(missing == text || (text.empty() && missing == "\x01"), "the default fills a gap");
    std::optional<int32_t> number = ParseProfileInteger(text);
    Require(file.ReadInteger(section, key, 7) == number.value_or(7), "integer reading");
    Require(file.ReadInteger(section, key, -7) == number.value_or(-7), "integer default");
    Require(file.ReadBool(section, key, true) == (number.value_or(1) != 0), "Boolean true");
    Require(file.ReadBool(section, key, false) == (number.value_or(0) != 0), "Boolean false");
    if (number) {
        // The number spells the text back: hexadecimal after "0x" or "$", else decimal.
        bool hex =
            text[0] == '$' || (text.size() >= 3 && text[0] == '0' && (text[1] | 0x20) == 'x');
        if (hex)
            Require(std::stoll(text.substr(text[0] == '$' ? 1 : 2), nullptr, 16) == *number,
                    "a hexadecimal reads as its value");
        else
            Require(std::stoll(text) == *number, "a decimal reads as its value");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view section = Sections[static_cast<unsigned char>(input[0]) % 8];
    const std::string_view key = Keys[static_cast<unsigned char>(input[1]) % 8];
    std::size_t valueLength = static_cast<unsigned char>(input[2]);
    input.remove_prefix(3);
    if (valueLength > input.size()) valueLength = input.size();
    std::string value;
    for (char c : input.substr(0, valueLength))
        if (c != '\r' && c != '\n') value += c;
    while (!value.empty() && IsBlank(value.front())) value.erase(0, 1);
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
    input.remove_prefix(valueLength);

    WriteFile(input);
    TIniFile file(FileName());
    std::vector<std::string> before;
    for (std::string_view s : Sections)
        for (std::string_view k : Keys) {
            CheckReadings(file, s, k);
            before.push_back(file.ReadString(s, k, "\x01"));
        }

    file.WriteString(section, key, value);
    std::string got = file.ReadString(section, key, "\x01");
    Require(got == value, "a written value reads back");
    std::size_t index = 0;
    for (std::string_view s : Sections)
        for (std::string_view k : Keys) {
            if (!(SameAscii(s, section) && SameAscii(k, key)))
                Require(file.ReadString(s, k, "\x01") == before[index],
                        "a write leaves other keys alone");
            ++index;
        }

    int32_t number = static_cast<int32_t>(std::hash<std::string>{}(value));
    file.WriteInteger(section, key, number);
    Require(file.ReadInteger(section, key, number ^ 1) == number, "an integer reads back");
    file.WriteBool(section, key, number & 1);
    Require(file.ReadBool(section, key, !(number & 1)) == bool(number & 1), "a Boolean reads back");
    return 0;
}
