#include "SmallFileUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Owns one file descriptor.
class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : fd_(fd) {}
    ~TFileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;

    int Get() const { return fd_; }
    // Closes now and tells whether the close succeeded (a write error may show only here).
    bool Close() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace

std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes,
                                         struct stat* status) {
    // O_NONBLOCK: opening a FIFO named by a careless setting must not hang the reader.
    TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    if (status != nullptr) *status = info;
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxBytes)
        return std::nullopt;

    // Read straight into the result, sized by the status: no large buffer on the stack of a
    // connection thread (pages touched there are given back and faulted in again at every
    // exchange). One byte more than the size shows a file that grew meanwhile.
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (used > maxBytes) return std::nullopt;
            bytes.resize(std::min(2 * used, maxBytes + 1));
        }
        ssize_t got = ::read(file.Get(), bytes.data() + used, bytes.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    if (used > maxBytes) return std::nullopt;
    bytes.resize(used);
    return bytes;
}

namespace {

constexpr mode_t OwnerOnly = S_IRUSR | S_IWUSR;

// A new file beside the one it will replace; removed again unless it was renamed over it.
class TTemporaryFile {
public:
    explicit TTemporaryFile(const std::string& finalPath)
        : path_(finalPath + ".XXXXXX"), file_(::mkostemp(path_.data(), O_CLOEXEC)) {
        if (file_.Get() < 0) path_.clear();
    }
    ~TTemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    TFileDescriptor& File() { return file_; }
    bool RenameTo(const std::string& finalPath) {
        if (::rename(path_.c_str(), finalPath.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

private:
    std::string path_;
    TFileDescriptor file_;
};

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// True when path names (not through a symbolic link) a regular file of this user's, of
// mode 0600 and one name, that holds exactly these bytes.
bool HoldsExactly(const std::string& path, std::string_view bytes) {
    TFileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0) return false;
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & 07777) != OwnerOnly || info.st_uid != ::geteuid() || info.st_nlink != 1 ||
        static_cast<unsigned long long>(info.st_size) != bytes.size())
        return false;
    // Read into the heap, one byte more than expected to see a longer file: no large buffer
    // on the stack of a connection thread.
    std::string held(bytes.size() + 1, '\0');
    std::size_t used = 0;
    while (used < held.size()) {
        ssize_t got = ::read(file.Get(), held.data() + used, held.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    return used == bytes.size() && std::memcmp(held.data(), bytes.data(), used) == 0;
}

}  // namespace

bool ReplaceWholeFile(const std::string& path, std::string_view bytes) {
    if (HoldsExactly(path, bytes)) return true;
    TTemporaryFile temporary(path);
    TFileDescriptor& file = temporary.File();
    if (file.Get() < 0 || ::fchmod(file.Get(), OwnerOnly) != 0 || !WriteAll(file.Get(), bytes) ||
        !file.Close())
        return false;
    return temporary.RenameTo(path);
}
