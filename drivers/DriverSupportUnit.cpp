/*
 * Gives the simulated drivers their text, file and message helpers, with no state kept between
 * calls. Trim and SameIgnoringCase serve the settings parser. ReplaceFile and AppendLine are the
 * two ways a driver writes: whole replacement for state, one appended line for a journal. Messages
 * to the host run from HostIsServed or a driver through PutMessage, which converts to GBK, into
 * CopyGbk, which cuts them to the host's buffer.
 */
#include "DriverSupportUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "CodePageUnit.h"
#include "FileBytesUnit.h"

namespace driver_support {

std::string_view Trim(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool SameIgnoringCase(std::string_view left, std::string_view right) {
    // Bytes outside A to Z pass unchanged, so UTF-8 letters beyond ASCII must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

bool ReplaceFile(const std::string& path, std::string_view bytes) {
    // The new file lies in the same folder, since a rename replaces a file in one step only within
    // one file system.
    std::string temporary = path + ".XXXXXX";
    TFileDescriptor file(mkostemp(temporary.data(), O_CLOEXEC));  // created with mode 0600
    if (file.Get() < 0) return false;
    // Syncing before the rename keeps a crash from leaving the new name on unwritten data. Close
    // is part of the chain because a write error may first show there.
    const bool written = fchmod(file.Get(), S_IRUSR | S_IWUSR) == 0 &&
                         WriteAll(file.Get(), bytes) && fsync(file.Get()) == 0 && file.Close();
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    TFileDescriptor directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The folder sync makes the rename itself durable. Its result does not count: the new file
    // already stands under path.
    if (directory.Get() >= 0) fsync(directory.Get());
    return true;
}

void AppendLine(const std::string& path, std::string_view line) {
    TFileDescriptor file(
        open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.Get() < 0) return;
    // Text and line end go out in one WriteAll call, so no other appender can come between two
    // separate ones.
    std::string whole(line);
    whole += '\n';
    WriteAll(file.Get(), whole);
}

std::string NowText() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[64];
    // tm counts years from 1900 and months from 0. The division cuts rather than rounds, so the
    // milliseconds stay within 000 to 999.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_nsec / 1'000'000));
    return text;
}

void CopyGbk(std::string_view gbk, char* buffer, std::size_t size) {
    if (!buffer || size == 0) return;
    std::size_t length = 0;
    while (length < gbk.size()) {
        // A byte from 0x81 up leads a two-byte character. With size 4, one ASCII letter and two
        // such characters give lengths 1, then 3; the next would need 5 of the 3 usable bytes, so
        // the copy ends there. A lone lead byte at the end of the text is dropped.
        const std::size_t width = static_cast<unsigned char>(gbk[length]) >= 0x81 ? 2 : 1;
        if (length + width > size - 1 || length + width > gbk.size()) break;
        length += width;
    }
    gbk.copy(buffer, length);
    buffer[length] = '\0';
}

void PutMessage(const std::string& utf8, char* buffer, std::size_t size) {
    CopyGbk(Utf8ToCodePage(utf8), buffer, size);
}

bool HostIsServed(std::uint32_t hostVersion, std::uint32_t servedVersion, const char* programFolder,
                  const char* library, char* message, std::size_t size) {
    // A null folder is refused even when the versions match, so a driver may build a string from
    // programFolder after true.
    if (hostVersion == servedVersion && programFolder != nullptr) return true;
    PutMessage(
        std::string(library) + " serves ABI version " + std::to_string(servedVersion) + " only",
        message, size);
    return false;
}

}  // namespace driver_support
