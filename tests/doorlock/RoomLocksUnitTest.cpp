#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Waits (bounded) until the thread is asleep in the kernel (state S in /proc), as a thread
// blocked on a condition variable is.
bool Asleep(pid_t thread) {
    const std::string statFile = "/proc/self/task/" + std::to_string(thread) + "/stat";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::ifstream in(statFile);
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "pid (name) S ...": the state follows the name's closing parenthesis.
        const std::size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S')
            return true;
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::yield();
    }
}

// A thread that waits for one room key, holds it a moment and leaves.
class TWaiter {
public:
    TWaiter(TRoomLocks& locks, std::string key)
        : thread_([this, &locks, key = std::move(key)] {
              tid_ = static_cast<pid_t>(::syscall(SYS_gettid));
              TRoomLock hold(locks, key);
              entered_ = true;
          }) {}
    ~TWaiter() { thread_.join(); }

    pid_t Tid() const {
        while (tid_ == 0) std::this_thread::yield();
        return tid_;
    }
    bool Entered() const { return entered_; }

private:
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> entered_{false};
    std::thread thread_;
};

// Releasing a key wakes that key's waiters even when waiters of other keys sleep longer.
// Those fall asleep first, so a release that woke a single thread would wake one of them
// (the kernel wakes the longest sleeper first), which would go back to sleep, and the waiter
// of the released room would sleep on.
TEST(RoomLocks, ReleasingAKeyWakesItsWaitersBeforeOlderWaitersOfOtherKeys) {
    TRoomLocks locks;
    std::vector<std::string> others = {"000201", "000202", "000203"};
    auto released = std::make_unique<TRoomLock>(locks, "000101");
    std::vector<std::unique_ptr<TRoomLock>> otherHolds;
    std::vector<std::unique_ptr<TWaiter>> otherWaiters;
    for (const std::string& key : others) {
        otherHolds.push_back(std::make_unique<TRoomLock>(locks, key));
        otherWaiters.push_back(std::make_unique<TWaiter>(locks, key));
        EXPECT_TRUE(SomeoneWaitsFor(locks, key));
        EXPECT_TRUE(Asleep(otherWaiters.back()->Tid()));
    }
    TWaiter waiter(locks, "000101");
    EXPECT_TRUE(SomeoneWaitsFor(locks, "000101"));
    EXPECT_TRUE(Asleep(waiter.Tid()));

    released.reset();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!waiter.Entered() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    EXPECT_TRUE(waiter.Entered()) << "the waiter of the released room sleeps on";
    for (const auto& other : otherWaiters) EXPECT_FALSE(other->Entered());

    otherHolds.clear();
    // Should the waiters have been left asleep, taking and releasing a key of its own wakes
    // them one by one, so that every thread ends.
    const auto stopNudging = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto allEntered = [&] {
        if (!waiter.Entered()) return false;
        for (const auto& other : otherWaiters)
            if (!other->Entered()) return false;
        return true;
    };
    while (!allEntered() && std::chrono::steady_clock::now() < stopNudging) {
        TRoomLock nudge(locks, "nudge");
    }
    ASSERT_TRUE(allEntered());
    otherWaiters.clear();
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

// A wait with a limit, while another holds the key, ends there holding nothing: it leaves
// the key to its holder (nobody else gets it meanwhile) and, once that one lets go, the key
// takes no memory and can be had again.
TEST(RoomLocks, AWaitWithALimitEndsThereHoldingNothing) {
    using namespace std::chrono_literals;
    TRoomLocks locks;
    auto holder = std::make_unique<TRoomLock>(locks, "000101");
    std::future<bool> waited = std::async(std::launch::async, [&] {
        TRoomLock late(locks, "000101", std::chrono::steady_clock::now() + 50ms);
        return late.Held();
    });
    const bool ended = waited.wait_for(30s) == std::future_status::ready;
    if (!ended) holder.reset();  // a wait that ignored its limit ends too
    ASSERT_TRUE(ended) << "the wait goes on past its limit";
    EXPECT_FALSE(waited.get());
    EXPECT_EQ(locks.WaitingFor("000101"), 0);
    EXPECT_FALSE(TRoomLock(locks, "000101", std::chrono::steady_clock::now()).Held());
    EXPECT_EQ(locks.KeyCount(), 1u);
    holder.reset();
    EXPECT_EQ(locks.KeyCount(), 0u);
    EXPECT_TRUE(TRoomLock(locks, "000101", std::chrono::steady_clock::now() + 50ms).Held());
    EXPECT_EQ(locks.KeyCount(), 0u);
}

}  // namespace
