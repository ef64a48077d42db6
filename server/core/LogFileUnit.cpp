#include "LogFileUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdio>

#include "DateTimeUnit.h"
#include "FileBytesUnit.h"

namespace {

constexpr mode_t NewLogFileMode = 0640;

// The time stamp and a blank.
constexpr std::size_t StampBytes = TimeStampBytes + 1;

// Opens the log for appending, creating it when it is missing.
int OpenForAppend(const std::string& fileName) {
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
    return fd;
}

// The entry's time stamp and the blank after it, without an allocation but for a year
// beyond four digits.
std::string_view Stamp(TDateTime now, char (&buffer)[StampBytes], std::string& wide) {
    if (!FormatTimeStampInto(now, buffer)) {
        wide = FormatTimeStamp(now) + ' ';
        return wide;
    }
    buffer[TimeStampBytes] = ' ';
    return {buffer, StampBytes};
}

// One append of the whole entry; O_APPEND keeps entries whole also against another process
// appending to the same file, and puts each at the file's end also after someone else has
// written or truncated it. A short write (a full disk) goes on with the rest.
void AppendEntry(int fd, std::string_view stamp, std::string_view text) {
    static constexpr char LineEnd[] = "\r\n";
    iovec parts[3] = {{const_cast<char*>(stamp.data()), stamp.size()},
                      {const_cast<char*>(text.data()), text.size()},
                      {const_cast<char*>(LineEnd), 2}};
    iovec* next = parts;
    int left = 3;
    while (left > 0) {
        ssize_t count = ::writev(fd, next, left);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        auto written = static_cast<std::size_t>(count);
        while (left > 0 && written >= next->iov_len) {
            written -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + written;
            next->iov_len -= written;
        }
    }
}

}  // namespace

TLogFile::TLogFile(std::string fileName) : fileName_(std::move(fileName)) {}

bool TLogFile::OpenFileIs(const std::optional<struct stat>& named) const {
    return file_ && named && named->st_dev == device_ && named->st_ino == inode_;
}

void TLogFile::WriteLine(std::string_view text) {
    try {
        char buffer[StampBytes];
        std::string wide;
        // The name is looked up before the lock, so that entries wait for each other only for
        // their appends. Where another thread has opened the file again meanwhile, this
        // entry's look-up may be older than the open file: the file is then opened again by
        // name, which finds the same file.
        std::optional<struct stat> named(std::in_place);
        if (::stat(fileName_.c_str(), &*named) != 0) named.reset();
        std::lock_guard lock(mutex_);
        if (!OpenFileIs(named)) {
            file_.reset();
            file_.emplace(OpenForAppend(fileName_));
            struct stat info {};
            if (file_->Get() < 0 || ::fstat(file_->Get(), &info) != 0) {
                file_.reset();
                return;
            }
            device_ = info.st_dev;
            inode_ = info.st_ino;
        }
        AppendEntry(file_->Get(), Stamp(Clock().Now(), buffer, wide), text);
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
