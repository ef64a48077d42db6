/*
 * Takes and frees PostgreSQL session advisory locks on worker threads, so that callers get a hold
 * by exchanging phases with a worker instead of using a connection themselves. Hold picks an idle
 * worker or adds one, sets the room and LockAsked, and sleeps until the worker answers Locked or
 * Failed. Destroying the hold calls Release, which asks the worker to unlock or puts it straight
 * back into idle_. Workers run their SQL with the pool's mutex released, so a long wait for one
 * room does not stop holds on others.
 */
#include "RecordStoreRoomHoldUnit.h"

#include <QSqlQuery>
#include <thread>

#include "RecordStoreConnectionUnit.h"
#include "RecordStoreTextUnit.h"

namespace {

// The seed keeps our hashes apart from other users of advisory locks in the same database.
const QString LockStatement =
    QStringLiteral("select pg_advisory_lock(hashtextextended(:RoomNo, 1176))");
// The key expression and seed have to match LockStatement; otherwise the unlock would name another
// lock and the room would stay held.
const QString UnlockStatement =
    QStringLiteral("select pg_advisory_unlock(hashtextextended(:RoomNo, 1176))");

// Hold sets LockAsked, Release sets UnlockAsked or Idle, and the worker answers with Locked,
// Failed or Idle. A successful hold runs Idle, LockAsked, Locked, UnlockAsked, Idle.
enum class TPhase { Idle, LockAsked, Locked, Failed, UnlockAsked };

void RunOnRoom(TRecordStoreConnection& connection, const QString& statement, const QString& room) {
    QSqlQuery query = connection.NewQuery();
    TRecordStoreConnection::Prepare(query, statement);
    query.bindValue(QStringLiteral(":RoomNo"), room);
    TRecordStoreConnection::Run(query);
    query.finish();
}

}  // namespace

// One dedicated connection and the thread that alone uses it. Fields guarded by the pool's
// mutex.
struct TRoomHoldWorker {
    TPhase phase = TPhase::Idle;
    QString room;
    bool reached = false;
    std::string error;
    std::thread thread;
};

TRoomHoldPool::TRoomHoldPool(TRecordStoreLocation location, int waitMs)
    : location_(std::move(location)), waitMs_(waitMs) {}

TRoomHoldPool::~TRoomHoldPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Joined with the mutex free, because a sleeping worker has to take it again before it can see
    // stopping_ and return.
    for (const std::unique_ptr<TRoomHoldWorker>& worker : workers_) worker->thread.join();
}

std::unique_ptr<TSharedRoomHold> TRoomHoldPool::Hold(const std::string& roomKey) {
    std::unique_lock lock(mutex_);
    if (idle_.empty() && workers_.size() < MostRoomHoldConnections) {
        auto worker = std::make_unique<TRoomHoldWorker>();
        TRoomHoldWorker* added = worker.get();
        workers_.push_back(std::move(worker));
        idle_.push_back(added);
        added->thread = std::thread([this, added] { WorkerLoop(*added); });
    }
    changed_.wait(lock, [&] { return !idle_.empty(); });
    TRoomHoldWorker& worker = *idle_.back();
    idle_.pop_back();
    worker.room = CodePageToQString(roomKey);
    worker.phase = TPhase::LockAsked;
    // Callers and workers sleep on the same condition variable, so a single wake-up could reach a
    // thread whose condition is still false.
    changed_.notify_all();
    changed_.wait(lock,
                  [&] { return worker.phase == TPhase::Locked || worker.phase == TPhase::Failed; });
    std::unique_ptr<TSharedRoomHold> hold(new TSharedRoomHold(*this, worker));
    hold->held_ = worker.phase == TPhase::Locked;
    hold->reached_ = worker.reached;
    hold->error_ = worker.error;
    return hold;
}

TSharedRoomHold::~TSharedRoomHold() { pool_.Release(worker_); }

void TRoomHoldPool::Release(TRoomHoldWorker& worker) {
    std::lock_guard lock(mutex_);
    // After Failed there is nothing to unlock: the worker closed that connection when the attempt
    // failed.
    if (worker.phase == TPhase::Locked) {
        worker.phase = TPhase::UnlockAsked;  // the worker unlocks, then goes idle
    } else {
        worker.phase = TPhase::Idle;
        idle_.push_back(&worker);
    }
    changed_.notify_all();
}

void TRoomHoldPool::WorkerLoop(TRoomHoldWorker& worker) {
    TRecordStoreConnection connection(location_);
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] {
            return stopping_ || worker.phase == TPhase::LockAsked ||
                   worker.phase == TPhase::UnlockAsked;
        });
        if (stopping_) return;
        const TPhase asked = worker.phase;
        const QString room = worker.room;
        lock.unlock();
        bool reached = false;
        std::string error;
        if (asked == TPhase::LockAsked) {
            // A connection idle since the server restarted fails its first statement: one
            // more try on a fresh connection.
            for (int attempt = 0; attempt < 2; ++attempt) {
                const bool wasOpen = connection.IsOpen();
                try {
                    if (!wasOpen) {
                        connection.Open();
                        // The timeout is a session setting, so it is made once per opened
                        // connection; it is what ends a wait inside pg_advisory_lock.
                        connection.Execute(
                            QStringLiteral("set statement_timeout = %1").arg(waitMs_));
                    }
                    reached = true;
                    RunOnRoom(connection, LockStatement, room);
                    error.clear();
                    break;
                } catch (const std::exception& failure) {
                    error = failure.what();
                    connection.Close();
                    // A failure on a connection opened in this same attempt is final; reached then
                    // tells whether it came before or after the session was set up.
                    if (!wasOpen) break;
                    reached = false;
                }
            }
        } else {
            try {
                RunOnRoom(connection, UnlockStatement, room);
            } catch (...) {
                connection.Close();  // ends the session, and the lock with it
            }
        }
        lock.lock();
        if (asked == TPhase::LockAsked) {
            worker.reached = reached;
            worker.error = error;
            worker.phase = error.empty() ? TPhase::Locked : TPhase::Failed;
        } else {
            worker.phase = TPhase::Idle;
            idle_.push_back(&worker);
        }
        changed_.notify_all();
    }
}
