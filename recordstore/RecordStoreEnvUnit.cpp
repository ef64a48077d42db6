/*
 * Forwards the store's file calls straight to POSIX functions, and writes to WriteAll, through one
 * process-wide object that has no state of its own.
 */
#include "RecordStoreEnvUnit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileBytesUnit.h"

std::optional<TFileIdentity> TRecordStoreEnv::IdentifyFile(const std::string& path) {
    // stat follows symbolic links, so a link yields the identity of the file it leads to.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return TFileIdentity{static_cast<uint64_t>(status.st_dev),
                         static_cast<uint64_t>(status.st_ino)};
}

int TRecordStoreEnv::OpenFile(const std::string& path, int flags, mode_t mode) {
    return ::open(path.c_str(), flags, mode);
}

bool TRecordStoreEnv::WriteFile(int fd, std::string_view bytes) { return WriteAll(fd, bytes); }

int TRecordStoreEnv::SyncFile(int fd) { return ::fsync(fd); }

int TRecordStoreEnv::RemoveFile(const std::string& path) { return ::unlink(path.c_str()); }

TRecordStoreEnv& DefaultRecordStoreEnv() {
    static TRecordStoreEnv env;
    return env;
}
