#include "LogFileUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "DateTimeUnit.h"

namespace {

constexpr mode_t NewLogFileMode = 0640;

// One append of the whole entry; O_APPEND keeps entries whole also against another process
// appending to the same file.
void AppendToFile(const std::string& fileName, std::string_view bytes) {
    int fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // The log holds guests' personal data: owner and group only, whatever the umask.
        fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC,
                    NewLogFileMode);
        if (fd >= 0)
            ::fchmod(fd, NewLogFileMode);
        else if (errno == EEXIST)
            fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0) return;
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        bytes.remove_prefix(static_cast<size_t>(count));
    }
    ::close(fd);
}

}  // namespace

TLogFile::TLogFile(std::string fileName) : fileName_(std::move(fileName)) {}

void TLogFile::WriteLine(std::string_view text) {
    try {
        std::lock_guard lock(mutex_);
        std::string entry = FormatTimeStamp(Clock().Now());
        entry.reserve(entry.size() + 1 + text.size() + 2);
        entry += ' ';
        entry += text;
        entry += "\r\n";
        AppendToFile(fileName_, entry);
    } catch (...) {
        // The log never fails its caller; an entry that cannot be built is lost.
    }
}

std::string DailyLogFileName(const std::string& folder) {
    const TDateTimeParts today = DecodeDateTime(Clock().Now());
    char name[32];
    std::snprintf(name, sizeof name, "%04d%02d%02d.LOG", today.Year, today.Month, today.Day);
    return folder + name;
}
