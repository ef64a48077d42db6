#include "OpenFileLimitUnit.h"

#include <fstream>

bool TOpenFileLimitCalls::Get(rlimit& limit) const {
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool TOpenFileLimitCalls::Set(const rlimit& limit) const {
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

rlim_t TOpenFileLimitCalls::KernelCeiling() const {
    std::ifstream in("/proc/sys/fs/nr_open");
    unsigned long long ceiling = 0;
    if (in >> ceiling && ceiling > 0) return static_cast<rlim_t>(ceiling);
    return 1024 * 1024;
}

uint64_t RaiseOpenFileLimit(const TOpenFileLimitCalls& calls) {
    rlimit limit{};
    if (!calls.Get(limit)) return 0;
    const bool unlimited = limit.rlim_max == RLIM_INFINITY;
    const rlim_t wanted = unlimited ? calls.KernelCeiling() : limit.rlim_max;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return limit.rlim_cur;
    // The kernel refuses a limit above its ceiling, an unlimited hard limit included: an
    // unlimited hard limit comes down to the ceiling with the soft one.
    const rlimit raised{wanted, unlimited ? wanted : limit.rlim_max};
    if (calls.Set(raised)) return wanted;
    return limit.rlim_cur;
}
