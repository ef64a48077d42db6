#pragma once
// The number of descriptors the server may hold open: one per connection, and connections
// are not limited in number, so the start raises the soft limit of open files as far as the
// hard limit allows.

#include <sys/resource.h>

#include <cstdint>

// The calls the raise makes; the system's by default, a test's own in tests.
class TOpenFileLimitCalls {
public:
    virtual ~TOpenFileLimitCalls() = default;
    // getrlimit(RLIMIT_NOFILE) and setrlimit(RLIMIT_NOFILE): false on failure.
    virtual bool Get(rlimit& limit) const;
    virtual bool Set(const rlimit& limit) const;
    // The most descriptors the kernel lets one process hold (/proc/sys/fs/nr_open); no
    // limit above it is accepted, the hard one included.
    virtual rlim_t KernelCeiling() const;
};

// Raises the soft RLIMIT_NOFILE to the hard limit (both to the kernel's per-process ceiling
// when the hard limit is unlimited). Main thread, at start, before any other thread exists.
// Never fails: when the limit cannot be raised the old one stays. Returns the soft limit
// in force afterwards (0 when it cannot be read).
uint64_t RaiseOpenFileLimit(const TOpenFileLimitCalls& calls = TOpenFileLimitCalls());
