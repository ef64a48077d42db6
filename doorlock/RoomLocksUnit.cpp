/*
 * Keeps one entry per room key in a map under one mutex: a TRoomLock's constructor waits until its
 * own key is free, and its destructor frees the key and wakes the waiters.
 */
#include "RoomLocksUnit.h"

TRoomLock::TRoomLock(TRoomLocks& locks, std::string roomKey)
    : locks_(locks), roomKey_(std::move(roomKey)) {
    locks_.Acquire(roomKey_);
}

TRoomLock::~TRoomLock() { locks_.Release(roomKey_); }

std::size_t TRoomLocks::KeyCount() const {
    std::lock_guard lock(mutex_);
    return keys_.size();
}

int TRoomLocks::WaitingFor(const std::string& roomKey) const {
    std::lock_guard lock(mutex_);
    auto key = keys_.find(roomKey);
    return key == keys_.end() ? 0 : key->second.Waiting;
}

void TRoomLocks::Acquire(const std::string& roomKey) {
    std::unique_lock lock(mutex_);
    TKey& key = keys_[roomKey];
    ++key.Waiting;
    // The reference outlives the wait: map nodes do not move, and Release keeps an entry whose
    // Waiting is not 0.
    released_.wait(lock, [&key] { return !key.Held; });
    --key.Waiting;
    key.Held = true;
}

void TRoomLocks::Release(const std::string& roomKey) {
    {
        std::lock_guard lock(mutex_);
        auto key = keys_.find(roomKey);
        key->second.Held = false;
        if (key->second.Waiting == 0) keys_.erase(key);
    }
    // All keys share this condition variable, so notify_one might wake only a waiter for another
    // key.
    released_.notify_all();
}
