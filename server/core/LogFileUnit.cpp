#include "LogFileUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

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

// The parts of an entry: its stamp, its text and the line end.
constexpr std::size_t PartsPerEntry = 3;
constexpr char LineEnd[] = "\r\n";

iovec Part(std::string_view bytes) { return {const_cast<char*>(bytes.data()), bytes.size()}; }

// One append of all the parts (a writev takes at most IOV_MAX of them: more than 341 entries
// take several); O_APPEND keeps entries whole also against another process appending to the
// same file, and puts each at the file's end also after someone else has written or
// truncated it. A short write (a full disk) goes on with the rest.
void AppendParts(int fd, std::span<iovec> parts) {
    iovec* next = parts.data();
    std::size_t left = parts.size();
    while (left > 0) {
        const auto count =
            ::writev(fd, next, static_cast<int>(std::min<std::size_t>(left, IOV_MAX)));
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
    iovec parts[PartsPerEntry] = {{}, Part(text), Part(LineEnd)};
    Append(parts);
}

void TLogFile::WriteLines(std::span<const std::string> texts) {
    if (texts.empty()) return;
    try {
        std::vector<iovec> parts;
        parts.reserve(texts.size() * PartsPerEntry);
        for (const std::string& text : texts) {
            parts.push_back({});
            parts.push_back(Part(text));
            parts.push_back(Part(LineEnd));
        }
        Append(parts);
    } catch (...) {
        // The log never fails its caller; entries that cannot be built are lost.
    }
}

void TLogFile::Append(std::span<iovec> parts) {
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
        const iovec stamp = Part(Stamp(Clock().Now(), buffer, wide));
        for (std::size_t i = 0; i < parts.size(); i += PartsPerEntry) parts[i] = stamp;
        AppendParts(file_->Get(), parts);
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
