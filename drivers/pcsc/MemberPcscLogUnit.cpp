/*
 * Appends one timestamped line per call, opening and closing the file each time, so a log removed
 * while the program runs is created again.
 */
#include "MemberPcscLogUnit.h"

#include <fcntl.h>
#include <unistd.h>

#include "DriverSupportUnit.h"

void TPcscLog::WriteLine(const std::string& text) {
    const std::string line = driver_support::NowText() + " " + text + "\n";
    std::lock_guard lock(mutex_);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}
