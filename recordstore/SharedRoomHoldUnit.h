#pragma once
// TSharedRoomHold: one room key held apart from the issue steps of the other front desks that
// share a PostgreSQL record store, as TDoorlockRecordManager::HoldRoom gives it; a hold that is
// not held says why. The holds themselves are the store's (TRoomHoldPool).

#include <optional>
#include <string>

#include "DateTimeUnit.h"

// Why a hold is not held.
enum class THoldFailure {
    None,          // held
    ServerAway,    // the server counts as away (TServerProbe): no attempt was made
    NoSlot,        // the server has no free connection slot
    NoConnection,  // the server cannot be reached, or the connection was refused or lost
    OtherDesk,     // another desk held the room for longer than the wait
    NoAnswer,      // the server took the statement and did not answer within its limit
    AllInUse,      // every hold connection of this desk stayed lent for the whole wait
    NoTimeLeft     // the request's time for the store ran out first (TStoreBudget)
};
// A few words on the cause, for the log.
std::string HoldFailureText(THoldFailure failure);

class TRoomHoldPool;
struct TRoomHoldWorker;

// One hold, from construction (TRoomHoldPool::Hold) to destruction, on any one thread.
class TSharedRoomHold {
public:
    ~TSharedRoomHold();  // releases the lock and gives the connection back
    TSharedRoomHold(const TSharedRoomHold&) = delete;
    TSharedRoomHold& operator=(const TSharedRoomHold&) = delete;

    bool Held() const { return failure_ == THoldFailure::None; }
    THoldFailure Failure() const { return failure_; }
    // Whether the server was reached (a failure then was the wait for another desk).
    bool Reached() const { return reached_; }
    // Why the hold is not held (code-page text); empty when it is.
    const std::string& Error() const { return error_; }
    // Held: whether the room's start could be read once it was held, and that start (none:
    // the room had no row).
    bool KeptKnown() const { return keptKnown_; }
    const std::optional<TDateTime>& KeptWhenHeld() const { return kept_; }

private:
    friend class TRoomHoldPool;
    TSharedRoomHold(TRoomHoldPool* pool, TRoomHoldWorker* worker) : pool_(pool), worker_(worker) {}
    TRoomHoldPool* pool_;      // null for a hold that was never asked of a worker
    TRoomHoldWorker* worker_;  // likewise
    THoldFailure failure_ = THoldFailure::None;
    bool reached_ = false;
    std::string error_;
    bool keptKnown_ = false;
    std::optional<TDateTime> kept_;
};
