#include "DoorlockRecordManagerUnit.h"

#include <functional>
#include <string_view>

#include "CodePageUnit.h"
#include "LogFileUnit.h"
#include "RecordSpoolUnit.h"
#include "RecordStoreConnectionUnit.h"
#include "RecordStoreOwnerUnit.h"
#include "RecordStoreRoomHoldUnit.h"
#include "RecordStoreStatementsUnit.h"

namespace {

TSpoolEntry StartEntry(const std::string& roomNo, TDateTime time) {
    TSpoolEntry entry;
    entry.IsRoomStart = true;
    entry.Room = {roomNo, time};
    return entry;
}

// Leaves IsRoomStart at its default, which has to be false for the entry to count as an issue
// record.
TSpoolEntry RecordEntry(const TIssueCardRecord& record) {
    TSpoolEntry entry;
    entry.Record = record;
    return entry;
}

// What a room key's unique constraint says when a second row for the key is inserted.
bool IsUniqueViolation(const TRecordStoreError& error) {
    return error.SqlState == "23505" ||
           std::string_view(error.what()).find("UNIQUE constraint failed") !=
               std::string_view::npos;
}

// How a part of an operation that the store refuses is taken.
enum class TUniqueKey {
    Retried,  // a unique-key error is another desk's row arriving meanwhile: the part fails
    Refuses   // a unique-key error means the row is there already: the part is refused
};

// Runs one part of an operation (its entry part of TOperation::Spoolable) inside a savepoint of
// its own. When the store refuses it for its values, only that part is undone and it is noted
// in outcome.RefusedParts, so that the operation's other parts are stored all the same; any
// other error passes, and the whole operation fails with it.
void RunPart(TRecordStoreConnection& connection, TOutcome& outcome, size_t part,
             TUniqueKey uniqueKey, const std::function<void()>& statements) {
    connection.Execute(QStringLiteral("savepoint OperationPart"));
    try {
        statements();
    } catch (const TRecordStoreError& error) {
        const bool unique = IsUniqueViolation(error);
        if (!RefusesValues(error) && !(unique && uniqueKey == TUniqueKey::Refuses)) throw;
        if (unique && uniqueKey == TUniqueKey::Retried)
            throw TRecordStoreError(error.what());  // may pass at the next attempt
        try {
            connection.Execute(QStringLiteral("rollback to savepoint OperationPart"));
            connection.Execute(QStringLiteral("release savepoint OperationPart"));
        } catch (...) {
            throw error;  // the refusal ended the whole transaction: the operation fails
        }
        outcome.RefusedParts.emplace_back(part, error.what());
        return;
    }
    connection.Execute(QStringLiteral("release savepoint OperationPart"));
}

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager(std::string dbFileName, TLogFile* log)
    : TDoorlockRecordManager(RecordStoreLocationOfFile(std::move(dbFileName)), log) {}

TDoorlockRecordManager::TDoorlockRecordManager(TRecordStoreLocation location, TLogFile* log,
                                               TRecordStoreEnv& env, bool missingFileSaid) {
    if (location.Kind == TRecordStoreKind::PostgreSQL)
        roomHolds_ = std::make_unique<TRoomHoldPool>(location);
    owner_ = std::make_unique<TRecordStoreOwner>(std::move(location), log, env, missingFileSaid);
}

// Defined here because the header only forward-declares TRoomHoldPool, which must be complete to
// be deleted. Members go in reverse order, so the owner ends before the pool.
TDoorlockRecordManager::~TDoorlockRecordManager() = default;

TRoomTimeLookup TDoorlockRecordManager::LookUpLastCheckInTime(const std::string& RoomNo,
                                                              TStoreBudget* budget) {
    return LookUp(RoomNo, {}, budget);
}

TRoomTimeLookup TDoorlockRecordManager::LookUp(const std::string& RoomNo,
                                               const std::string& storeUnusable,
                                               TStoreBudget* budget) {
    auto operation = std::make_shared<TOperation>();
    operation->Reads = true;
    operation->RoomOfRead = RoomNo;
    // By value: a caller that stopped waiting leaves the operation to run without it.
    operation->Body = [RoomNo, storeUnusable](TRecordStoreConnection& connection,
                                              TOutcome& outcome) {
        if (!storeUnusable.empty()) {  // said once by whoever found it, not logged per read
            outcome.Failed = true;
            outcome.Error = storeUnusable;
            return;
        }
        outcome.Time = SelectLastCheckInTime(connection, RoomNo);
    };
    const TOutcome outcome = owner_->PerformRead(std::move(operation), budget);
    TRoomTimeLookup lookup;
    if (outcome.Failed) {
        lookup.State = TRoomTimeLookup::TState::Unreadable;
        lookup.Error = outcome.Error;
    } else if (outcome.Time) {
        lookup.State = TRoomTimeLookup::TState::Known;
        lookup.Time = *outcome.Time;
    }
    return lookup;
}

TRoomTimeLookup TDoorlockRecordManager::LookUpPendingStart(const std::string& RoomNo,
                                                           const std::string& why,
                                                           TStoreBudget* budget) {
    return LookUp(RoomNo, why, budget);
}

// The bodies of writes own what they use: a caller past its deadline leaves its write to run
// without it.
void TDoorlockRecordManager::AddRoom(std::string RoomNo, TDateTime time, TStoreBudget* budget,
                                     std::shared_ptr<TSharedRoomHold> roomHold) {
    auto operation = std::make_shared<TOperation>();
    operation->KeptWhileRunning = std::move(roomHold);
    operation->Spoolable.push_back(StartEntry(RoomNo, time));
    // A room that has its row already keeps its start: this one is refused and logged.
    operation->Body = [RoomNo, time](TRecordStoreConnection& connection, TOutcome& outcome) {
        RunPart(connection, outcome, 0, TUniqueKey::Refuses, [&] {
            InsertRoom(connection, RoomNo, time);
            outcome.Entries.push_back(Cp("新建房间") + RoomNo);
        });
    };
    owner_->PerformWrite(std::move(operation), budget);
}

void TDoorlockRecordManager::RecordIssue(const std::optional<TRoomStart>& start,
                                         const std::optional<TIssueCardRecord>& record,
                                         TStoreBudget* budget,
                                         std::shared_ptr<TSharedRoomHold> roomHold) {
    if (!start && !record) return;
    auto operation = std::make_shared<TOperation>();
    // A shared store's hold keeps the room from the desks that hold it too, not from a desk
    // whose hold failed nor from a spool's delivery: the start is written so that a later one
    // of theirs stays. Without a hold (one desk alone) it is simply set.
    const bool unheld = roomHold && (!roomHold->Held() || !roomHold->KeptKnown());
    std::optional<std::optional<TDateTime>> keptWhenHeld;
    if (roomHold && !unheld) keptWhenHeld = roomHold->KeptWhenHeld();
    operation->KeptWhileRunning = std::move(roomHold);
    if (start) operation->Spoolable.push_back(StartEntry(start->RoomNo, start->Start));
    if (record) operation->Spoolable.push_back(RecordEntry(*record));
    // The start and the record each in a part of its own: one refused for its values does
    // not keep the other out of the store.
    operation->Body = [start, record, unheld, keptWhenHeld](TRecordStoreConnection& connection,
                                                            TOutcome& outcome) {
        size_t part = 0;
        if (start)
            RunPart(connection, outcome, part++, TUniqueKey::Retried, [&] {
                const bool added = unheld ? DeliverRoomStart(connection, *start)
                                   : keptWhenHeld
                                       ? ReplaceRoomStart(connection, *start, *keptWhenHeld)
                                       : SetRoomStart(connection, start->RoomNo, start->Start);
                // "新建房间" once a row was added for the room.
                if (added) outcome.Entries.push_back(Cp("新建房间") + start->RoomNo);
            });
        if (record)
            RunPart(connection, outcome, part, TUniqueKey::Refuses,
                    [&] { InsertIssueRecord(connection, *record); });
    };
    owner_->PerformWrite(std::move(operation), budget);
}

std::unique_ptr<TSharedRoomHold> TDoorlockRecordManager::HoldRoom(const std::string& roomKey,
                                                                  TStoreBudget* budget) {
    if (!roomHolds_) return nullptr;
    TStoreBudget own;
    TStoreBudget& left = budget ? *budget : own;
    const TStoreBudget::TWait wait(left);
    std::unique_ptr<TSharedRoomHold> hold;
    try {
        owner_->CheckPause();
    } catch (const std::exception& paused) {
        hold = TRoomHoldPool::NotHeld(THoldFailure::ServerAway, paused.what());
    }
    const auto began = std::chrono::steady_clock::now();
    if (!hold && left.Spent())
        hold = TRoomHoldPool::NotHeld(THoldFailure::NoTimeLeft,
                                      "no time is left for it before the request is answered");
    if (!hold) {
        hold = roomHolds_->Hold(roomKey, wait.Deadline());
        if (hold->Failure() == THoldFailure::NoAnswer)
            owner_->MarkAway(hold->Error());
        else if (!hold->Held() && !hold->Reached() && hold->Failure() != THoldFailure::NoTimeLeft)
            owner_->PauseAfterSlowFailure(began, hold->Error());
    }
    // Once per kind of cause until a hold is held again, not once per request.
    std::lock_guard lock(holdLogMutex_);
    if (hold->Held()) {
        if (!loggedHoldFailures_.empty())
            owner_->Log("Rooms are held against other desks again (room " + roomKey + ")");
        loggedHoldFailures_.clear();
    } else if (loggedHoldFailures_.insert(hold->Failure()).second) {
        owner_->Log("Room " + roomKey + " is not held against other desks (" +
                    HoldFailureText(hold->Failure()) + "): " + hold->Error() +
                    "; until rooms are held again, copies are refused unless this desk keeps "
                    "the room's start, new cards go on, and this is not logged again for this "
                    "cause");
    }
    return hold;
}

bool TDoorlockRecordManager::Answering() const { return owner_->Answering(); }

TRecordStoreKind TDoorlockRecordManager::Kind() const { return owner_->Location().Kind; }

const std::string& TDoorlockRecordManager::DbFileName() const {
    return owner_->Location().FileName;
}

std::optional<std::chrono::steady_clock::duration> TDoorlockRecordManager::BusyFor() const {
    return owner_->BusyFor();
}

size_t TDoorlockRecordManager::SpoolLength() const { return owner_->SpoolLength(); }
