// Raising the open-file limit, on calls that behave as the kernel's do.
#include <gtest/gtest.h>

#include <vector>

#include "OpenFileLimitUnit.h"

namespace {

constexpr rlim_t Unlimited = RLIM_INFINITY;
constexpr rlim_t Ceiling = 1048576;  // the kernel's per-process ceiling here

// The process's limits as the kernel keeps them: a soft limit above the hard one, a hard
// limit above the ceiling (unlimited too) and a raised hard limit are refused.
class TKernelLimits final : public TOpenFileLimitCalls {
public:
    TKernelLimits(rlim_t soft, rlim_t hard) : limit_{soft, hard} {}

    bool Get(rlimit& limit) const override {
        if (failGet) return false;
        limit = limit_;
        return true;
    }
    bool Set(const rlimit& limit) const override {
        asked.push_back(limit);
        if (failSet || limit.rlim_cur > limit.rlim_max || limit.rlim_max > Ceiling ||
            limit.rlim_max > limit_.rlim_max)
            return false;
        limit_ = limit;
        return true;
    }
    rlim_t KernelCeiling() const override { return Ceiling; }

    rlim_t Soft() const { return limit_.rlim_cur; }

    bool failGet = false;
    bool failSet = false;
    mutable std::vector<rlimit> asked;

private:
    mutable rlimit limit_;
};

TEST(OpenFileLimitTest, RaisesTheSoftLimitAsFarAsTheKernelLets) {
    const struct {
        const char* name;
        rlim_t soft, hard;
        bool failGet, failSet;
        uint64_t result;  // also the soft limit in force afterwards, unless the read failed
        std::size_t calls;
    } cases[] = {
        {"below the hard limit", 1024, 524288, false, false, 524288, 1},
        {"unlimited hard limit: the kernel's ceiling", 1024, Unlimited, false, false, Ceiling, 1},
        {"already at the hard limit", 524288, 524288, false, false, 524288, 0},
        {"already at the ceiling", Ceiling, Unlimited, false, false, Ceiling, 0},
        {"unlimited", Unlimited, Unlimited, false, false, Unlimited, 0},
        {"refused: the old limit stays", 1024, 524288, false, true, 1024, 1},
        {"unreadable", 1024, 524288, true, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TKernelLimits kernel(c.soft, c.hard);
        kernel.failGet = c.failGet;
        kernel.failSet = c.failSet;
        EXPECT_EQ(RaiseOpenFileLimit(kernel), c.result);
        EXPECT_EQ(kernel.asked.size(), c.calls);
        if (!c.failGet) {
            EXPECT_EQ(kernel.Soft(), c.result);
        }
    }
}

}  // namespace
