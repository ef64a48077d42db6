#include "AdaptiveMutexUnit.h"

#include <cerrno>
#include <system_error>

namespace {
void Check(int result, const char* what) {
    if (result != 0) throw std::system_error(result, std::generic_category(), what);
}
}  // namespace

TAdaptiveMutex::TAdaptiveMutex() {
    pthread_mutexattr_t attributes;
    Check(pthread_mutexattr_init(&attributes), "pthread_mutexattr_init");
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    const int result = pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
    Check(result, "pthread_mutex_init");
}

TAdaptiveMutex::~TAdaptiveMutex() { pthread_mutex_destroy(&mutex_); }

void TAdaptiveMutex::lock() { Check(pthread_mutex_lock(&mutex_), "pthread_mutex_lock"); }

bool TAdaptiveMutex::try_lock() {
    const int result = pthread_mutex_trylock(&mutex_);
    if (result == EBUSY) return false;
    Check(result, "pthread_mutex_trylock");
    return true;
}

void TAdaptiveMutex::unlock() { pthread_mutex_unlock(&mutex_); }
