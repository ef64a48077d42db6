#pragma once
// The number of descriptors the server may hold open: one per connection, and connections
// are not limited in number, so the start raises the soft limit of open files as far as the
// hard limit allows.

#include <cstdint>

// Raises the soft RLIMIT_NOFILE to the hard limit (to the kernel's per-process ceiling
// when the hard limit is unlimited). Main thread, at start, before any other thread exists.
// Never fails: when the limit cannot be raised the old one stays. Returns the soft limit
// in force afterwards.
uint64_t RaiseOpenFileLimit();
