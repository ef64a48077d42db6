#pragma once
// The fake beside the real door lock device: does what its fields say, records every call
// (thread-safe), and throws "encoder exploded" from any operation when Fail is set.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BaseDoorlockUnit.h"

namespace doorlock_test {

struct TIssueCall {
    std::string RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName;
    TDateTime StartDate, StartTime, EndDate, EndTime;
    bool IsCopy;
    int64_t CardNoOnEntry;
};

class TFakeDoorlock : public TBaseDoorlock {
public:
    void Configure() override { Call("Configure"); }
    void OpenPort() override { Call("OpenPort"); }
    void Beep() override { Call("Beep"); }
    void ClosePort() override { Call("ClosePort"); }

    bool IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                   const std::string& RoomFloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime StartDate, TDateTime StartTime,
                   TDateTime EndDate, TDateTime EndTime, bool IsCopy, int64_t& CardNo) override {
        {
            std::lock_guard lock(mutex_);
            Issues.push_back({RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName,
                              StartDate, StartTime, EndDate, EndTime, IsCopy, CardNo});
        }
        Call("IssueCard");
        if (DuringIssue) DuringIssue();
        if (IssuedCardNo) CardNo = *IssuedCardNo;
        return IssueResult;
    }

    bool ReadCard(int64_t& CardNo) override {
        Call("ReadCard");
        if (ReadCardNo) CardNo = *ReadCardNo;
        return ReadResult;
    }

    bool EraseCard() override {
        Call("EraseCard");
        return EraseResult;
    }

    std::vector<std::string> CallNames() {
        std::lock_guard lock(mutex_);
        return Calls;
    }
    std::vector<TIssueCall> IssueCalls() {
        std::lock_guard lock(mutex_);
        return Issues;
    }

    bool IssueResult = true;
    std::optional<int64_t> IssuedCardNo;  // none: CardNo is left as it came
    bool ReadResult = true;
    std::optional<int64_t> ReadCardNo;
    bool EraseResult = true;
    bool Fail = false;
    std::function<void()> DuringIssue;  // runs inside IssueCard (the concurrency test)

private:
    void Call(const char* name) {
        {
            std::lock_guard lock(mutex_);
            Calls.push_back(name);
        }
        if (Fail) throw std::runtime_error("encoder exploded");
    }

    std::mutex mutex_;
    std::vector<std::string> Calls;
    std::vector<TIssueCall> Issues;
};

// A clock that stands still at a set time, or, with a step, moves on by that many
// milliseconds at every reading (so two readings never agree).
class TSetClock final : public TClock {
public:
    explicit TSetClock(TDateTime now, int64_t stepMs = 0) : now_(now), stepMs_(stepMs) {}
    TDateTime Now() const override {
        std::lock_guard lock(mutex_);
        const TDateTime now = now_;
        now_ += static_cast<double>(stepMs_) / 86'400'000.0;
        return now;
    }

private:
    mutable std::mutex mutex_;
    mutable TDateTime now_;
    int64_t stepMs_;
};

// Installs a clock for one scope.
class TClockScope {
public:
    explicit TClockScope(const TClock& clock) { SetClock(&clock); }
    ~TClockScope() { SetClock(nullptr); }
    TClockScope(const TClockScope&) = delete;
    TClockScope& operator=(const TClockScope&) = delete;
};

}  // namespace doorlock_test
