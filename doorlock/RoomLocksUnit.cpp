/*
 * Grants each room key to one holder at a time: a map entry carries a held flag and a count of
 * waiters, TRoomLock acquires in its constructor and releases in its destructor.
 */
#include "RoomLocksUnit.h"

TRoomLock::TRoomLock(TRoomLocks& locks, std::string roomKey)
    : locks_(locks), roomKey_(std::move(roomKey)), held_(locks_.Acquire(roomKey_, std::nullopt)) {}

TRoomLock::TRoomLock(TRoomLocks& locks, std::string roomKey,
                     std::chrono::steady_clock::time_point until)
    : locks_(locks), roomKey_(std::move(roomKey)), held_(locks_.Acquire(roomKey_, until)) {}

TRoomLock::~TRoomLock() {
    if (held_) locks_.Release(roomKey_);
}

std::size_t TRoomLocks::KeyCount() const {
    std::lock_guard lock(mutex_);
    return keys_.size();
}

int TRoomLocks::WaitingFor(const std::string& roomKey) const {
    std::lock_guard lock(mutex_);
    auto key = keys_.find(roomKey);
    return key == keys_.end() ? 0 : key->second.Waiting;
}

bool TRoomLocks::Acquire(const std::string& roomKey,
                         std::optional<std::chrono::steady_clock::time_point> until) {
    std::unique_lock lock(mutex_);
    // The reference stays valid while the wait lets go of the mutex: std::map does not move its
    // nodes, and a Waiting count above zero keeps Release from erasing this one.
    TKey& key = keys_[roomKey];
    ++key.Waiting;
    const auto free = [&key] { return !key.Held; };
    if (until)
        released_.wait_until(lock, *until, free);
    else
        released_.wait(lock, free);
    --key.Waiting;
    // Given up while another holds the key: its release drops the key once nobody waits.
    if (key.Held) return false;
    key.Held = true;
    return true;
}

void TRoomLocks::Release(const std::string& roomKey) {
    {
        std::lock_guard lock(mutex_);
        auto key = keys_.find(roomKey);
        key->second.Held = false;
        if (key->second.Waiting == 0) keys_.erase(key);
    }
    // Waiters for different keys share this condition variable, so notify_one could wake a thread
    // whose key is still held and leave the right one asleep.
    released_.notify_all();
}
