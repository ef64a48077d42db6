#include "OpenFileLimitUnit.h"

#include <sys/resource.h>

#include <fstream>

namespace {

// The most descriptors the kernel lets one process hold.
rlim_t KernelOpenFileCeiling() {
    std::ifstream in("/proc/sys/fs/nr_open");
    unsigned long long ceiling = 0;
    if (in >> ceiling && ceiling > 0) return static_cast<rlim_t>(ceiling);
    return 1024 * 1024;
}

}  // namespace

uint64_t RaiseOpenFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? KernelOpenFileCeiling() : limit.rlim_max;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return limit.rlim_cur;
    rlimit raised{wanted, limit.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return wanted;
    return limit.rlim_cur;
}
