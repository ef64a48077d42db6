#pragma once
// TAdaptiveMutex: a mutex whose waiter spins a little before it sleeps (the C library's
// adaptive kind), for a lock that many threads take for a few microseconds each, as the
// daily log's. A waiter on a std::mutex sleeps at once, and each hand-over then costs the
// wake of a sleeping thread (a system call and, on another CPU, an interrupt), several times
// what the lock is held for.

#include <pthread.h>

class TAdaptiveMutex {
public:
    TAdaptiveMutex();
    ~TAdaptiveMutex();
    TAdaptiveMutex(const TAdaptiveMutex&) = delete;
    TAdaptiveMutex& operator=(const TAdaptiveMutex&) = delete;

    // Lockable, for std::lock_guard and std::unique_lock; not recursive.
    void lock();
    bool try_lock();
    void unlock();

private:
    pthread_mutex_t mutex_;
};
