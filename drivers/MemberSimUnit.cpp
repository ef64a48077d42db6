/*
 * Parses ini text into simulated device settings and card fields, and reads, replaces and appends
 * the small files behind them. Both parsers rescan the whole text for each key through one lookup
 * and keep no state between calls. A missing section or key falls back to a default, so empty text
 * gives success, no delay and a blank card.
 */
#include "MemberSimUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "FileBytesUnit.h"

namespace {

constexpr std::size_t MaxFileBytes = 1 << 20;

std::string_view Trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool SameIgnoringCase(std::string_view left, std::string_view right) {
    // Folds ASCII letters only, independent of locale; the bytes of multi-byte UTF-8 characters
    // must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

// The value of key in section (names without regard to letter case), comment removed and
// trimmed; the first of repeated keys counts.
std::optional<std::string> IniValue(std::string_view text, std::string_view section,
                                    std::string_view key) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    bool inSection = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // A last line without a line end consumes the rest, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.starts_with('[')) {
            const std::size_t close = line.find(']');
            // A header without "]" closes the current section, so the keys below it belong to
            // none. For "[Card]" close is 5 and the name is the 4 characters from index 1.
            inSection = close != std::string_view::npos &&
                        SameIgnoringCase(Trim(line.substr(1, close - 1)), section);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inSection || line.starts_with(';') || equals == std::string_view::npos) continue;
        if (!SameIgnoringCase(Trim(line.substr(0, equals)), key)) continue;
        std::string_view value = line.substr(equals + 1);
        // Only the first "=" splits, so "Error=a=b;c" gives "a=b". A key with nothing after it
        // yields an empty string, not nullopt.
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
            // An empty Result also lands here, and the message replaces any configured Error text.
            settings.Result = TSimResult::Error;
            settings.Error = "MemberSim.ini: [" + std::string(operation) + "] Result=" + *result +
                             " is not success, failure or error";
        }
    }
    if (auto delay = IniValue(iniText, operation, "DelayMs")) {
        long long ms = 0;
        // Text that doesn't start with a number, or one too large for long long, leaves ms at 0;
        // "500ms" gives 500.
        std::from_chars(delay->data(), delay->data() + delay->size(), ms);
        settings.DelayMs = static_cast<int>(std::clamp<long long>(ms, 0, MaxSimDelayMs));
    }
    return settings;
}

TSimCard SimCard(std::string_view iniText) {
    auto value = [&](std::string_view key) { return IniValue(iniText, "Card", key).value_or(""); };
    // Aggregate initialization goes by position, so this order must match the fields of TSimCard.
    return {value("CardNo"), value("Password"), value("ExpireDate"), value("GuestName"),
            value("Score")};
}

std::optional<std::string> ReadSimFile(const std::string& path) {
    return ReadSmallFile(path, MaxFileBytes);
}

bool ReplaceSimFile(const std::string& path, std::string_view bytes) {
    const std::string temporary = path + ".new";
    TFileDescriptor file(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.Get() < 0) return false;
    // The bytes must be synced and the file closed without error before the rename exposes them;
    // until then the old file stays untouched.
    const bool written = WriteAll(file.Get(), bytes) && ::fsync(file.Get()) == 0 && file.Close();
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

void AppendSimLine(const std::string& path, std::string_view line) {
    TFileDescriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.Get() < 0) return;
    // Text and line end go out in one buffer, so they aren't separate appends that another writer
    // could split.
    std::string whole(line);
    whole += '\n';
    WriteAll(file.Get(), whole);
}
