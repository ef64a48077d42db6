#pragma once
// Holds one room key apart across processes, for front desks that share one PostgreSQL
// record store: a session advisory lock (pg_advisory_lock on the server's 64-bit hash of the
// room key) taken on a dedicated connection. TRoomHoldPool keeps those connections, each on a
// worker thread of its own, and lends one per hold: holds on different keys never wait for
// each other, the store's own connection is never used for the wait, and a hold costs no new
// connection once the pool has one idle. Another desk's hold on the same key makes the
// holder wait (at most RoomHoldWaitMs, a statement timeout on the connection).
//
// Failures (server unreachable, no free connection slot, the wait ran out) are not errors for
// the caller: the hold is then not held, and Failure() and Error() say why. The caller then
// must not rely on the store's start of the room (a copy is refused unless this desk knows the
// room's start itself); a new card goes on, its start written as the later of the kept one and
// its own (another desk may have written a newer one meanwhile).
//
// How many connections: the encoder writes one card at a time, so more than a few issues at
// once only wait for the device; MostRoomHoldConnections of them keep a desk's share of the
// server's connection slots small and fixed (with the store's own connection and the probe's,
// at most six per desk), where one per simultaneous request would use up the slots of a server
// that several desks share after one burst.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RecordStoreLocationUnit.h"
#include "SharedRoomHoldUnit.h"

// How long a desk waits for another desk's issue steps on the same room (and at most for one
// of its hold connections to become idle): with the store's statement limits, a request's wait
// for the store stays under 5 s.
constexpr int RoomHoldWaitMs = 1500;
// The most dedicated connections of one pool; more simultaneous holds wait for one.
constexpr size_t MostRoomHoldConnections = 4;

class TRoomHoldPool {
public:
    // waitMs: how long a hold waits for another desk's hold on the same key, and for an idle
    // connection.
    explicit TRoomHoldPool(TRecordStoreLocation location, int waitMs = RoomHoldWaitMs);
    // Ends the workers and closes their connections; every hold must be gone.
    ~TRoomHoldPool();
    TRoomHoldPool(const TRoomHoldPool&) = delete;
    TRoomHoldPool& operator=(const TRoomHoldPool&) = delete;

    // Holds roomKey; waits at most waitMs for an idle connection when
    // MostRoomHoldConnections are lent, then at most waitMs (and on our side a little longer,
    // for a server that does not answer) for the lock; and never past deadline, whatever the
    // connection's opening costs: then the hold is not held (NoAnswer when the worker had
    // the time its own limits allow, else NoTimeLeft), and the worker, once
    // its connection answers, lets go of a lock it got and becomes idle again. Thread-safe.
    std::unique_ptr<TSharedRoomHold> Hold(const std::string& roomKey,
                                          std::chrono::steady_clock::time_point deadline =
                                              std::chrono::steady_clock::time_point::max());
    // A hold that holds nothing, for failure (not None) and why.
    static std::unique_ptr<TSharedRoomHold> NotHeld(THoldFailure failure, std::string why);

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
