#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "AdaptiveMutexUnit.h"

namespace {

// Many threads at once, each taking the lock for a short while, as the daily log's writers
// do: no two inside at the same time, and every one gets in.
TEST(AdaptiveMutex, LetsOneThreadInAtATime) {
    constexpr int Threads = 8;
    constexpr int Rounds = 20000;
    TAdaptiveMutex mutex;
    long counter = 0;  // guarded by mutex; a torn update shows as a lost count
    int inside = 0;
    int mostInside = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < Rounds; ++i) {
                std::lock_guard lock(mutex);
                mostInside = std::max(mostInside, ++inside);
                counter = counter + 1;
                --inside;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, long{Threads} * Rounds);
    EXPECT_EQ(mostInside, 1);
}

TEST(AdaptiveMutex, TryLockFailsWhileAnotherThreadHoldsIt) {
    TAdaptiveMutex mutex;
    std::unique_lock held(mutex);
    bool taken = true;
    std::thread([&] { taken = mutex.try_lock(); }).join();
    EXPECT_FALSE(taken);
    held.unlock();
    std::thread([&] {
        taken = mutex.try_lock();
        if (taken) mutex.unlock();
    }).join();
    EXPECT_TRUE(taken);
}

}  // namespace
