#include "DoorlockSimFilesUnit.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace doorlock_sim {

namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool SameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A value without its comment: "; ..." after a blank ends it.
std::string_view WithoutComment(std::string_view value) {
    for (size_t i = 0; i < value.size(); ++i)
        if (value[i] == ';' && (i == 0 || value[i - 1] == ' ' || value[i - 1] == '\t'))
            return Trim(value.substr(0, i));
    return Trim(value);
}

std::optional<int64_t> ParseInt64(std::string_view text) {
    int64_t value = 0;
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string ReadWhole(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Convert(const char* to, const char* from, std::string_view text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        if (done == static_cast<size_t>(-1) && errno != E2BIG) {
            out += '?';
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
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

TSimSettings ReadSettings(const std::string& iniFile, std::string_view operation) {
    TSimSettings settings;
    settings.Operation.ErrorText = "Simulated encoder error in " + std::string(operation);
    std::istringstream lines(ReadWhole(iniFile));
    std::string section;
    for (std::string line; std::getline(lines, line);) {
        const std::string_view text = Trim(line);
        if (text.empty() || text.front() == ';' || text.front() == '#') continue;
        if (text.front() == '[') {
            const size_t close = text.find(']');
            section = std::string(Trim(text.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
            continue;
        }
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = Trim(text.substr(0, equals));
        const std::string_view value = WithoutComment(text.substr(equals + 1));
        if (SameWord(section, operation)) {
            if (SameWord(key, "Result")) {
                settings.Operation.Outcome = SameWord(value, "fail")    ? TOutcome::Fail
                                             : SameWord(value, "error") ? TOutcome::Error
                                                                        : TOutcome::Ok;
            } else if (SameWord(key, "ErrorText")) {
                settings.Operation.ErrorText = std::string(value);
            } else if (SameWord(key, "DelayMs")) {
                settings.Operation.DelayMs = ParseInt64(value).value_or(0);
            }
        } else if (SameWord(section, "Card") && SameWord(key, "NextCardNo")) {
            settings.NextCardNo = ParseInt64(value);
        } else if (SameWord(section, "Encoder") && SameWord(key, "MemoryOnly")) {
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

    std::string temporary = stateFile + ".XXXXXX";
    const int fd = mkstemp(temporary.data());  // created with mode 0600
    if (fd < 0) return false;
    bool written = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    for (size_t done = 0; written && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += static_cast<size_t>(n);
    }
    written = written && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), stateFile.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    const std::string folder = stateFile.substr(0, stateFile.find_last_of('/') + 1);
    const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

void AppendJournal(const std::string& journalFile, std::string_view line) {
    const int fd =
        open(journalFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return;
    const std::string text = std::string(line) + "\n";
    [[maybe_unused]] const ssize_t n = write(fd, text.data(), text.size());
    close(fd);
}

std::string FormatDayCount(double value) {
    if (!(std::fabs(value) < 3'000'000.0)) return "(no date)";
    constexpr int64_t MSecsPerDay = 86'400'000;
    const auto total = static_cast<int64_t>(std::llround(std::fabs(value) * MSecsPerDay));
    int64_t days = total / MSecsPerDay;
    if (value < 0) days = -days;
    // Days from 1970-01-01, then the civil date (H. Hinnant's civil_from_days).
    int64_t z = days - 25569 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2));
    return FormatParts(year, month, day, total % MSecsPerDay);
}

std::string NowText() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return FormatParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000 +
                           now.tv_nsec / 1'000'000);
}

std::string GbkToUtf8(std::string_view gbk) { return Convert("UTF-8", "GBK", gbk); }

std::string Utf8ToGbk(std::string_view utf8) { return Convert("GBK", "UTF-8", utf8); }

void CopyGbk(std::string_view gbk, char* buffer, size_t size) {
    if (!buffer || size == 0) return;
    size_t length = 0;
    while (length < gbk.size()) {
        const size_t width = static_cast<unsigned char>(gbk[length]) >= 0x81 ? 2 : 1;
        if (length + width > size - 1 || length + width > gbk.size()) break;
        length += width;
    }
    gbk.copy(buffer, length);
    buffer[length] = '\0';
}

}  // namespace doorlock_sim
