#include "SmallFileUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "FileBytesUnit.h"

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
