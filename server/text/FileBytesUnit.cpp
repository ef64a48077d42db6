#include "FileBytesUnit.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

TFileDescriptor::~TFileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

bool TFileDescriptor::Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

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
