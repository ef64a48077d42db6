/*
 * Turns the settings file into a TPcscSettings in two stages: the whole file is read into memory,
 * but only if its mode keeps others out, and then parsed line by line. Bad lines are skipped and
 * leave the defaults in place. SiteKeyProblem links the stages: once the read stage has set it,
 * the key is not parsed and the first reason stands.
 */
#include "MemberPcscSettingsUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

namespace {

// Strips control characters as well as blanks, so the carriage return of a CRLF line goes too.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

// Sections and keys match in either letter case: [card] with sitekey= is found as well.
bool SameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

TPcscSettings LoadPcscSettings(const std::string& path) {
    TPcscSettings settings;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        settings.SiteKeyProblem =
            std::string(PcscSettingsFileName) +
            " is missing next to the program: it must hold the hotel's site key "
            "([Card] SiteKey=, 64 hex digits, made with: openssl rand -hex 32)";
        return settings;
    }
    struct stat info {};
    std::string text;
    // Checks the descriptor already opened, not the path, so the mode belongs to the very file
    // that is read. Any group or other bit refuses it: 0640 & 077 is 040, while 0600 and 0400 give
    // 0. A refused file leaves text empty, so the reader name and the wait also keep their
    // defaults.
    if (::fstat(fd, &info) == 0 && (info.st_mode & 077) == 0) {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
    } else {
        settings.SiteKeyProblem =
            std::string(PcscSettingsFileName) +
            " may be read by others: it holds the site key and must have mode "
            "0600 (chmod 600 " +
            PcscSettingsFileName + ")";
    }
    ::close(fd);

    std::string section;
    std::string siteKey;
    bool sawSiteKey = false;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = Trim(rest.substr(0, end));
        // A last line without a newline is still parsed; rest then becomes empty and ends the
        // loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = std::string(Trim(line.substr(1, line.size() - 2)));
            continue;
        }
        // Splits at the first equals sign, so a value may contain more of them.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = Trim(line.substr(0, equals));
        const std::string_view value = Trim(line.substr(equals + 1));
        if (SameKey(section, "Reader") && SameKey(key, "Name")) {
            settings.ReaderName = std::string(value);
        } else if (SameKey(section, "Reader") && SameKey(key, "WaitSeconds")) {
            int seconds = 0;
            const auto [at, error] =
                std::from_chars(value.data(), value.data() + value.size(), seconds);
            // The whole value must be a number within range: "30" is taken, while "30s", "0" and
            // "601" leave the earlier value, 10 by default.
            if (error == std::errc() && at == value.data() + value.size() && seconds >= 1 &&
                seconds <= 600)
                settings.WaitSeconds = seconds;
        } else if (SameKey(section, "Card") && SameKey(key, "SiteKey")) {
            // With several SiteKey lines the last one counts, even if it is empty.
            siteKey = std::string(value);
            sawSiteKey = true;
        }
    }
    if (settings.SiteKeyProblem.empty()) {
        settings.SiteKey = ParseSiteKey(siteKey);
        if (!settings.SiteKey)
            settings.SiteKeyProblem =
                sawSiteKey
                    ? std::string("[Card] SiteKey= in ") + PcscSettingsFileName +
                          " is no usable key: it must be 64 hex digits (openssl rand -hex 32)"
                    : std::string(PcscSettingsFileName) +
                          " has no [Card] SiteKey= (64 hex digits, "
                          "made with: openssl rand -hex 32)";
    }
    std::fill(siteKey.begin(), siteKey.end(), '\0');
    std::fill(text.begin(), text.end(), '\0');
    return settings;
}
