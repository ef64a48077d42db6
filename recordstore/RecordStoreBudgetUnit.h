#pragma once
// TStoreBudget: how long one request may still wait for a shared record store, summed over
// every wait of its issue steps (the room hold, the read of the room's start, the writes),
// so that the limits of the single waits never add up past RequestStoreBudgetMs (nor, with
// what KeepAtLeast leaves, past RequestStoreLimitMs). Only the waits for the store count: the
// device's time, and what the caller does between the waits, are not taken from it.
//
// One request's: used on the thread of its issue steps only, not thread-safe.

#include <algorithm>
#include <chrono>

// How long one request waits for a shared store in all: under 5 s, leaving the rest of the
// request (its exchange with the PMS, the device, the spool's sync) its own share of them.
constexpr int RequestStoreBudgetMs = 4000;
// What a request's own store steps keep of the budget after waiting for another issue of
// the same room at this desk, while the store answers as it should: one whole wait for
// another desk's hold on the room (1.5 s) and a little more.
constexpr int OwnStoreStepsMs = 2000;
// What that leaves never takes a request's waits past this in all, from the budget's making.
constexpr int RequestStoreLimitMs = 4500;

class TStoreBudget {
public:
    using TClock = std::chrono::steady_clock;

    explicit TStoreBudget(
        std::chrono::milliseconds total = std::chrono::milliseconds(RequestStoreBudgetMs),
        std::chrono::milliseconds limit = std::chrono::milliseconds(RequestStoreLimitMs))
        : left_(total), end_(TClock::now() + limit) {}

    // What is left for the waits still to come.
    TClock::duration Left() const { return left_; }
    bool Spent() const { return left_ <= TClock::duration::zero(); }
    // The limit given at the making, past which no wait of the request goes.
    TClock::time_point Limit() const { return end_; }
    // Leaves at least `least` for the waits still to come, as far as the limit given at the
    // making allows.
    void KeepAtLeast(TClock::duration least) {
        left_ = std::max(left_, std::min(least, end_ - TClock::now()));
    }

    // One wait on the store, from construction to destruction: Deadline() is when it must
    // end; its time is taken from the budget when it ends.
    class TWait {
    public:
        explicit TWait(TStoreBudget& budget)
            : budget_(budget), began_(TClock::now()), deadline_(began_ + budget.left_) {}
        ~TWait() {
            budget_.left_ =
                std::max(TClock::duration::zero(), budget_.left_ - (TClock::now() - began_));
        }
        TWait(const TWait&) = delete;
        TWait& operator=(const TWait&) = delete;
        TClock::time_point Deadline() const { return deadline_; }

    private:
        TStoreBudget& budget_;
        const TClock::time_point began_;
        const TClock::time_point deadline_;
    };

private:
    TClock::duration left_;
    const TClock::time_point end_;  // the limit of KeepAtLeast
};
