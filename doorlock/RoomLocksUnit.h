#pragma once
// TRoomLocks: holds the issue steps of one room key apart. Reading a room's last check-in
// time, writing the card and storing the new time are separate steps; two issues for the
// same room key run them one after the other, issues for different keys do not wait for
// each other here.
//
// One object for the process, shared by the door lock handler (connection threads) and the
// test window (user interface thread); it must outlive every TRoomLock taken from it.
// Thread-safe. A key with nobody holding or waiting for it takes no memory.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class TRoomLocks;

// Holds one room key from construction to destruction; waits while another holds it, for
// as long as that takes or until `until`.
class TRoomLock {
public:
    TRoomLock(TRoomLocks& locks, std::string roomKey);
    // Gives up at until: then it holds nothing (Held() is false).
    TRoomLock(TRoomLocks& locks, std::string roomKey, std::chrono::steady_clock::time_point until);
    ~TRoomLock();
    TRoomLock(const TRoomLock&) = delete;
    TRoomLock& operator=(const TRoomLock&) = delete;

    bool Held() const { return held_; }

private:
    TRoomLocks& locks_;
    std::string roomKey_;
    bool held_;
};

class TRoomLocks {
public:
    TRoomLocks() = default;
    TRoomLocks(const TRoomLocks&) = delete;
    TRoomLocks& operator=(const TRoomLocks&) = delete;

    // The number of keys held or waited for, and of those waiting for one key (tests).
    std::size_t KeyCount() const;
    int WaitingFor(const std::string& roomKey) const;

private:
    friend class TRoomLock;
    struct TKey {
        bool Held = false;
        int Waiting = 0;
    };
    // Whether the key was had before until (none: waits for as long as it takes).
    bool Acquire(const std::string& roomKey,
                 std::optional<std::chrono::steady_clock::time_point> until);
    void Release(const std::string& roomKey);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::map<std::string, TKey> keys_;  // guarded by mutex_
};
