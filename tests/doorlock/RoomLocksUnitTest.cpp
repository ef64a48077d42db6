#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "RoomLocksUnit.h"

namespace {

// Waits (bounded) until someone waits for the key.
bool SomeoneWaitsFor(const TRoomLocks& locks, const std::string& key) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (locks.WaitingFor(key) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(RoomLocks, TheSameKeyWaitsAndOtherKeysDoNot) {
    TRoomLocks locks;
    std::atomic<bool> entered{false};
    std::thread second;
    {
        TRoomLock first(locks, "000101");
        second = std::thread([&] {
            TRoomLock again(locks, "000101");
            entered = true;
        });
        EXPECT_TRUE(SomeoneWaitsFor(locks, "000101"));
        EXPECT_FALSE(entered);
        // Another room is not held up by the first (it would hang here otherwise).
        { TRoomLock other(locks, "000102"); }
        EXPECT_FALSE(entered);
    }
    second.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(locks.KeyCount(), 0u);
}

TEST(RoomLocks, ManyHoldersOfOneKeyFollowEachOther) {
    TRoomLocks locks;
    int inside = 0;  // guarded by the room key alone
    int most = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                TRoomLock hold(locks, "k");
                most = std::max(most, ++inside);
                --inside;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(most, 1);
    EXPECT_EQ(locks.KeyCount(), 0u);
}

}  // namespace
