// TStoreBudget: what KeepAtLeast leaves a request after a wait, within the limit given at
// the budget's making. The sleeps only make a wait last at least so long; every expectation
// holds however much longer it lasts (up to seconds).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "RecordStoreBudgetUnit.h"

namespace {

using namespace std::chrono_literals;
using TClock = TStoreBudget::TClock;

struct TKeepCase {
    const char* name;
    std::chrono::milliseconds total, limit, waited, least;
    // What is left afterwards: at most, and (when not negative) at least.
    std::chrono::milliseconds leftAtMost, leftAtLeast;
};

TEST(StoreBudgetTest, KeepAtLeastLeavesWhatItMayWithinTheLimit) {
    const TKeepCase cases[] = {
        {"more left than asked: kept as it is", 4000ms, 4500ms, 0ms, 1000ms, 4000ms, 4000ms},
        {"spent, the limit far: what is asked", 400ms, 9000ms, 450ms, 300ms, 300ms, 300ms},
        {"spent, the limit near: only up to the limit", 400ms, 1000ms, 700ms, 2000ms, 300ms, -1ms},
        {"spent, past the limit: nothing", 400ms, 500ms, 600ms, 2000ms, 0ms, 0ms},
    };
    for (const TKeepCase& c : cases) {
        SCOPED_TRACE(c.name);
        TStoreBudget budget(c.total, c.limit);
        const TClock::time_point made = TClock::now();
        if (c.waited > 0ms) {
            const TStoreBudget::TWait wait(budget);
            std::this_thread::sleep_for(c.waited);
        }
        const TClock::time_point kept = TClock::now();
        budget.KeepAtLeast(c.least);
        EXPECT_LE(budget.Left(), c.leftAtMost);
        // Never past the limit, however long the wait took.
        if (c.waited > 0ms) {
            EXPECT_LE(budget.Left(), std::max(0ns, c.limit - (kept - made)));
        }
        if (c.leftAtLeast >= 0ms) {
            EXPECT_GE(budget.Left(), c.leftAtLeast);
        }
        EXPECT_EQ(budget.Spent(), budget.Left() <= 0ns);
    }
}

}  // namespace
