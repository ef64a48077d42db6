#pragma once
// Holds one room key apart across processes, for front desks that share one PostgreSQL
// record store: a session advisory lock (pg_advisory_lock on the server's 64-bit hash of the
// room key) taken on a dedicated connection. TRoomHoldPool keeps those connections, each on a
// worker thread of its own, and lends one per hold: holds on different keys never wait for
// each other, the store's own connection is never used for the wait, and a hold costs no new
// connection once the pool has one idle. Another desk's hold on the same key makes the
// holder wait (at most RoomHoldWaitMs, a statement timeout on the connection).
//
// Failures (server unreachable, the wait ran out) are not errors for the caller: the hold is
// then not held, Error() says why, and the issue goes on with the in-process lock only.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RecordStoreLocationUnit.h"

// How long a desk waits for another desk's issue steps on the same room.
constexpr int RoomHoldWaitMs = 30000;
// The most dedicated connections of one pool; more simultaneous holds wait for one.
constexpr size_t MostRoomHoldConnections = 64;

class TRoomHoldPool;
struct TRoomHoldWorker;

// One hold, from construction (TRoomHoldPool::Hold) to destruction, on any one thread.
class TSharedRoomHold {
public:
    ~TSharedRoomHold();  // releases the lock and gives the connection back
    TSharedRoomHold(const TSharedRoomHold&) = delete;
    TSharedRoomHold& operator=(const TSharedRoomHold&) = delete;

    bool Held() const { return held_; }
    // Whether the server was reached (a failure then was the wait for another desk).
    bool Reached() const { return reached_; }
    // Why the hold is not held (code-page text); empty when it is.
    const std::string& Error() const { return error_; }

private:
    friend class TRoomHoldPool;
    TSharedRoomHold(TRoomHoldPool& pool, TRoomHoldWorker& worker) : pool_(pool), worker_(worker) {}
    TRoomHoldPool& pool_;
    TRoomHoldWorker& worker_;
    bool held_ = false;
    bool reached_ = false;
    std::string error_;
};

class TRoomHoldPool {
public:
    // waitMs: how long a hold waits for another desk's hold on the same key.
    explicit TRoomHoldPool(TRecordStoreLocation location, int waitMs = RoomHoldWaitMs);
    // Ends the workers and closes their connections; every hold must be gone.
    ~TRoomHoldPool();
    TRoomHoldPool(const TRoomHoldPool&) = delete;
    TRoomHoldPool& operator=(const TRoomHoldPool&) = delete;

    // Holds roomKey; waits for an idle connection when MostRoomHoldConnections are lent.
    // Thread-safe.
    std::unique_ptr<TSharedRoomHold> Hold(const std::string& roomKey);

private:
    friend class TSharedRoomHold;
    friend struct TRoomHoldWorker;
    void Release(TRoomHoldWorker& worker);
    void WorkerLoop(TRoomHoldWorker& worker);

    const TRecordStoreLocation location_;
    const int waitMs_;
    std::mutex mutex_;
    std::condition_variable changed_;  // a worker's phase changed, or one became idle
    std::vector<std::unique_ptr<TRoomHoldWorker>> workers_;  // guarded by mutex_
    std::vector<TRoomHoldWorker*> idle_;                     // guarded by mutex_
    bool stopping_ = false;                                  // guarded by mutex_
};
