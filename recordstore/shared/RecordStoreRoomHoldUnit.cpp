#include "RecordStoreRoomHoldUnit.h"

#include <QSqlQuery>
#include <chrono>
#include <thread>

#include "RecordStoreConnectionUnit.h"
#include "RecordStoreStatementsUnit.h"
#include "RecordStoreTextUnit.h"

namespace {

// The seed keeps our hashes apart from other users of advisory locks in the same database.
const QString LockStatement =
    QStringLiteral("select pg_advisory_lock(hashtextextended(:RoomNo, 1176))");
const QString UnlockStatement =
    QStringLiteral("select pg_advisory_unlock(hashtextextended(:RoomNo, 1176))");

enum class TPhase { Idle, LockAsked, Locked, Failed, UnlockAsked };

// Kept on the connection (deallocated only when it closes, within its limit): a statement
// deallocated after each use would be one more round trip, and one without a limit.
void RunOnRoom(TRecordStoreConnection& connection, const QString& statement, const QString& room) {
    QSqlQuery& query = connection.Prepared(statement);
    query.bindValue(QStringLiteral(":RoomNo"), room);
    connection.Run(query);
    query.finish();
}

// The kind of a failed attempt to connect or to take the lock.
THoldFailure FailureOf(const TRecordStoreError& error, bool connecting) {
    const std::string_view text = error.what();
    if (text.find("too many clients") != std::string_view::npos ||
        text.find("remaining connection slots") != std::string_view::npos ||
        error.SqlState == "53300")
        return THoldFailure::NoSlot;
    if (connecting) return THoldFailure::NoConnection;
    if (error.SqlState == "57014") return THoldFailure::OtherDesk;
    if (error.PastDeadline) return THoldFailure::NoAnswer;
    return THoldFailure::NoConnection;
}

}  // namespace

std::string HoldFailureText(THoldFailure failure) {
    switch (failure) {
        case THoldFailure::None:
            return "held";
        case THoldFailure::ServerAway:
            return "the server is away";
        case THoldFailure::NoSlot:
            return "the server has no free connection slot";
        case THoldFailure::NoConnection:
            return "the server cannot be reached";
        case THoldFailure::OtherDesk:
            return "another desk held the room for too long";
        case THoldFailure::NoAnswer:
            return "the server did not answer";
        case THoldFailure::AllInUse:
            return "every hold connection of this desk is in use";
        case THoldFailure::NoTimeLeft:
            return "the request's time for the record store ran out";
    }
    return "unknown";
}

// One dedicated connection and the thread that alone uses it. Fields guarded by the pool's
// mutex.
struct TRoomHoldWorker {
    TPhase phase = TPhase::Idle;
    QString room;
    bool reached = false;
    THoldFailure failure = THoldFailure::None;
    std::string error;
    // The room's start read once the lock was taken, and whether it could be read.
    bool keptKnown = false;
    std::optional<TDateTime> kept;
    // Its caller stopped waiting for the lock: the worker gives it up itself.
    bool abandoned = false;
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
    for (const std::unique_ptr<TRoomHoldWorker>& worker : workers_) worker->thread.join();
}

std::unique_ptr<TSharedRoomHold> TRoomHoldPool::NotHeld(THoldFailure failure, std::string why) {
    std::unique_ptr<TSharedRoomHold> hold(new TSharedRoomHold(nullptr, nullptr));
    hold->failure_ = failure;
    hold->error_ = std::move(why);
    return hold;
}

std::unique_ptr<TSharedRoomHold> TRoomHoldPool::Hold(
    const std::string& roomKey, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (idle_.empty() && workers_.size() < MostRoomHoldConnections) {
        auto worker = std::make_unique<TRoomHoldWorker>();
        TRoomHoldWorker* added = worker.get();
        workers_.push_back(std::move(worker));
        idle_.push_back(added);
        added->thread = std::thread([this, added] { WorkerLoop(*added); });
    }
    const auto began = std::chrono::steady_clock::now();
    const auto idleBy = std::min(deadline, began + std::chrono::milliseconds(waitMs_));
    if (!changed_.wait_until(lock, idleBy, [&] { return !idle_.empty(); }))
        return NotHeld(idleBy < deadline ? THoldFailure::AllInUse : THoldFailure::NoTimeLeft,
                       "all " + std::to_string(workers_.size()) +
                           " hold connections stayed in use for " +
                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - began)
                                              .count()) +
                           " ms");
    TRoomHoldWorker& worker = *idle_.back();
    idle_.pop_back();
    worker.room = CodePageToQString(roomKey);
    worker.phase = TPhase::LockAsked;
    worker.abandoned = false;
    const auto asked = std::chrono::steady_clock::now();
    changed_.notify_all();
    // The worker's statements are bounded, but an opening and its statements together may
    // take longer than the request may wait.
    if (!changed_.wait_until(lock, deadline, [&] {
            return worker.phase == TPhase::Locked || worker.phase == TPhase::Failed;
        })) {
        worker.abandoned = true;
        // The worker's own statement limit: one that had it and did not answer hangs.
        const bool hung =
            std::chrono::steady_clock::now() - asked >= std::chrono::milliseconds(waitMs_ + 500);
        return NotHeld(hung ? THoldFailure::NoAnswer : THoldFailure::NoTimeLeft,
                       "the record store server did not answer within " +
                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - began)
                                              .count()) +
                           " ms");
    }
    std::unique_ptr<TSharedRoomHold> hold(new TSharedRoomHold(this, &worker));
    hold->failure_ = worker.phase == TPhase::Locked ? THoldFailure::None : worker.failure;
    hold->reached_ = worker.reached;
    hold->error_ = worker.error;
    hold->keptKnown_ = hold->Held() && worker.keptKnown;
    hold->kept_ = worker.kept;
    return hold;
}

TSharedRoomHold::~TSharedRoomHold() {
    if (pool_ != nullptr) pool_->Release(*worker_);
}

void TRoomHoldPool::Release(TRoomHoldWorker& worker) {
    std::lock_guard lock(mutex_);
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
    // Our side's limit on the wait for the lock, for a server that does not answer.
    connection.SetStatementLimit(waitMs_ + 500);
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
        THoldFailure failure = THoldFailure::None;
        std::string error;
        bool keptKnown = false;
        std::optional<TDateTime> kept;
        if (asked == TPhase::LockAsked) {
            // A connection idle since the server restarted fails its first statement: one
            // more try on a fresh connection.
            for (int attempt = 0; attempt < 2; ++attempt) {
                const bool wasOpen = connection.IsOpen();
                bool connecting = !wasOpen;
                try {
                    if (!wasOpen) {
                        connection.Open();
                        connection.Execute(
                            QStringLiteral("set statement_timeout = %1").arg(waitMs_));
                    }
                    connecting = false;
                    reached = true;
                    RunOnRoom(connection, LockStatement, room);
                    error.clear();
                    failure = THoldFailure::None;
                    // Held: what the room holds now is what a new card's start under this
                    // hold replaces. Unread, the start is written as the later of the two.
                    try {
                        kept = SelectLastCheckInTime(connection, QStringToCodePage(room));
                        keptKnown = true;
                    } catch (const std::exception&) {
                    }
                    break;
                } catch (const TRecordStoreError& failed) {
                    error = failed.what();
                    failure = FailureOf(failed, connecting);
                    if (failure == THoldFailure::NoAnswer || connecting) reached = false;
                } catch (const std::exception& failed) {
                    error = failed.what();
                    failure = THoldFailure::NoConnection;
                    reached = false;
                }
                connection.Close();
                // Another desk's hold, or a server that does not answer: trying again would
                // wait as long once more.
                if (!wasOpen || failure == THoldFailure::OtherDesk ||
                    failure == THoldFailure::NoAnswer)
                    break;
                reached = false;
            }
        } else {
            try {
                RunOnRoom(connection, UnlockStatement, room);
            } catch (...) {
                connection.Close();  // ends the session, and the lock with it
            }
        }
        lock.lock();
        if (asked == TPhase::LockAsked && worker.abandoned) {
            worker.abandoned = false;
            if (error.empty()) {
                worker.phase = TPhase::UnlockAsked;  // nobody holds it: let go at once
                continue;
            }
            worker.phase = TPhase::Idle;
            idle_.push_back(&worker);
        } else if (asked == TPhase::LockAsked) {
            worker.reached = reached;
            worker.failure = failure;
            worker.error = error;
            worker.keptKnown = keptKnown;
            worker.kept = kept;
            worker.phase = error.empty() ? TPhase::Locked : TPhase::Failed;
        } else {
            worker.phase = TPhase::Idle;
            idle_.push_back(&worker);
        }
        changed_.notify_all();
    }
}
