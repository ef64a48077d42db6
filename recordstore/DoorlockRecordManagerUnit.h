#pragma once
// TDoorlockRecordManager: the door lock record store, by default the SQLite database
// Client.mdb next to the program, or a PostgreSQL database shared by several front desks:
// each room's last check-in time (T_Room) and a record of every issued card
// (T_IssueCardRecord).
//
// One process-wide object (DoorlockRecords), created by start-up in every interface mode
// after the settings and the log, released at the end after the devices. Its operations
// may be called from any thread at once (connection threads, the user interface thread):
// the store runs them on one owner thread of its own (TRecordStoreOwner), which alone
// touches the database connection. Every operation catches every error, logs its message
// text as one daily log entry, and returns normally; a write has reached the disk, or the
// spool, before its operation returns. When the database could not be opened, every
// operation first tries to open it again, so a file put in place later works without a
// restart. The store never creates the database file: CreateRecordStore
// (RecordStoreMaintenanceUnit) does that.
//
// What the store does not take (issue records, rooms' new starts) goes to the spool next to
// the program and is delivered, in order and once only, when the store works again; until
// then this desk's copies of such a room start at the start that waits in the spool. The log
// says when something is spooled and when the spool is delivered.
//
// Date-times are stored as ISO 8601 local time text with milliseconds
// ("yyyy-MM-dd HH:mm:ss.zzz"; on PostgreSQL as timestamp(3) values).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "DateTimeUnit.h"
#include "RecordStoreBudgetUnit.h"
#include "RecordStoreEnvUnit.h"
#include "RecordStoreLocationUnit.h"
#include "RecordStoreRecordsUnit.h"
#include "SharedRoomHoldUnit.h"

class TLogFile;
class TRecordStoreOwner;
class TRoomHoldPool;

// What the store knows of a room's start.
struct TRoomTimeLookup {
    enum class TState {
        Known,      // Time is the room's kept start
        Unknown,    // no row for the room, or its time is empty
        Unreadable  // the store could not be read (Error says why)
    };
    TState State = TState::Unknown;
    TDateTime Time = 0;
    std::string Error;
};

class TDoorlockRecordManager {
public:
    // Opens dbFileName read-write, existing only, with the spool beside it. A failure is
    // logged (one entry with the error's text) and the store is created all the same. log
    // may be null (no logging).
    TDoorlockRecordManager(std::string dbFileName, TLogFile* log);
    // The store at location (SQLite or PostgreSQL), the same way, with env for the world
    // outside the connection (tests substitute one that injects faults). missingFileSaid: the
    // caller has logged already that the SQLite file is missing, so the failure to open it at
    // start is not logged again (later operations log theirs).
    TDoorlockRecordManager(TRecordStoreLocation location, TLogFile* log,
                           TRecordStoreEnv& env = DefaultRecordStoreEnv(),
                           bool missingFileSaid = false);
    // Ends the owner thread after the operations already asked for, then closes the
    // database.
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // The room's last check-in time: Known, or Unknown when none is recorded or its value is
    // empty, or Unreadable when the store cannot be read. With several rows for one key, the
    // first the database gives. A start of the room that waits in the spool counts when it is
    // later. On a shared store it waits at most SharedReadLimitMs, and at most what budget
    // leaves (then Unreadable); the wait is taken from budget.
    //
    // Here and below, budget is the request's TStoreBudget (on the caller's thread): every
    // wait of one request on a shared store together stays within it. Without one, the call
    // has a budget of its own. SQLite's waits are bounded by its busy timeout instead.
    TRoomTimeLookup LookUpLastCheckInTime(const std::string& RoomNo,
                                          TStoreBudget* budget = nullptr);
    // What this desk alone knows of the room's start, while the store may not be used for it
    // (why: the room is not held against other desks): the start waiting in this desk's spool
    // (Known), else Unreadable with why as the error.
    TRoomTimeLookup LookUpPendingStart(const std::string& RoomNo, const std::string& why,
                                       TStoreBudget* budget = nullptr);
    // Adds a room row; logs "新建房间" followed by the key once the insert succeeded.
    // On a shared store past budget, the room's start is kept in the spool (as for a server
    // that is away), as is that of RecordIssue; roomHold, the room's hold against other
    // desks, is kept until the owner thread has run the write, also when that is after this
    // returns (for nothing else uses it).
    void AddRoom(std::string RoomNo, TDateTime time, TStoreBudget* budget = nullptr,
                 std::shared_ptr<TSharedRoomHold> roomHold = nullptr);
    // What one issue leaves, in one transaction, either optional: the room's new start,
    // stored as its last check-in time in every row of the key (the room added, as AddRoom,
    // when that changed no row), and the issue record. A start whose roomHold holds nothing
    // becomes the room's only when it is later than the kept one: another desk may have
    // written a newer start meanwhile. One under a hold replaces the start the room had when
    // it was held, but no later one written meanwhile.
    void RecordIssue(const std::optional<TRoomStart>& start,
                     const std::optional<TIssueCardRecord>& record, TStoreBudget* budget = nullptr,
                     std::shared_ptr<TSharedRoomHold> roomHold = nullptr);

    // Holds roomKey apart from the issue steps of other desks that share the store, until
    // the result is destroyed (on the calling thread; it is never the owner thread, so other
    // rooms' operations go on meanwhile). Null on SQLite, where the process's own TRoomLocks
    // suffice. When the hold cannot be taken (the server away or without a free connection
    // slot, another desk held the room past RoomHoldWaitMs, every hold connection in use),
    // gives a hold that holds nothing, saying why; logs that once per kind of cause until a
    // hold is held again. A server that did not answer at all counts as away from then on,
    // as does one that let the hold wait past budget.
    std::unique_ptr<TSharedRoomHold> HoldRoom(const std::string& roomKey,
                                              TStoreBudget* budget = nullptr);

    // Any thread: whether the store answers as it should just now (TRecordStoreOwner::Answering).
    bool Answering() const;
    TRecordStoreKind Kind() const;
    // The location's SQLite file (TRecordStoreLocation::FileName).
    const std::string& DbFileName() const;
    // Any thread: how long the store's owner thread has been at its current work; nothing
    // while it waits for work (TRecordStoreOwner::BusyFor).
    std::optional<std::chrono::steady_clock::duration> BusyFor() const;
    // Any thread: the entries that waited in the spool (its file or memory) when the owner
    // thread last finished a piece of work (TRecordStoreOwner::SpoolLength).
    size_t SpoolLength() const;

private:
    // A read of the room's start; with storeUnusable set, only this desk's pending start.
    TRoomTimeLookup LookUp(const std::string& RoomNo, const std::string& storeUnusable,
                           TStoreBudget* budget);

    std::mutex holdLogMutex_;
    std::set<THoldFailure> loggedHoldFailures_;  // guarded by holdLogMutex_
    std::unique_ptr<TRoomHoldPool> roomHolds_;   // PostgreSQL only
    std::unique_ptr<TRecordStoreOwner> owner_;
};
