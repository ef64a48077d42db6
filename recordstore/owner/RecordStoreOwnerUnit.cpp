#include "RecordStoreOwnerUnit.h"

#include <QSqlQuery>
#include <QThread>
#include <algorithm>

#include "LogFileUnit.h"
#include "RecordSpoolKeeperUnit.h"
#include "RecordStoreConnectionUnit.h"
#include "RecordStoreStatementsUnit.h"
#include "RecordStoreTransactionUnit.h"

namespace {

// The writes as their transaction takes them: those that write a room's start in the order of
// their rooms' keys (stable: each room's own writes in the order asked for), each in a place
// where one of them was, the others where they were. Two desks then take the rooms' rows in
// one order, as a delivery of the spool does, and never deadlock.
std::vector<TOperation*> InRoomKeyOrder(const std::vector<TOperation*>& writes) {
    const auto roomOf = [](const TOperation* operation) -> const std::string* {
        for (const TSpoolEntry& entry : operation->Spoolable)
            if (entry.IsRoomStart) return &entry.Room.RoomNo;
        return nullptr;
    };
    std::vector<TOperation*> starting;
    for (TOperation* operation : writes)
        if (roomOf(operation)) starting.push_back(operation);
    std::stable_sort(
        starting.begin(), starting.end(),
        [&](const TOperation* a, const TOperation* b) { return *roomOf(a) < *roomOf(b); });
    std::vector<TOperation*> ordered = writes;
    auto next = starting.begin();
    for (TOperation*& operation : ordered)
        if (roomOf(operation)) operation = *next++;
    return ordered;
}

void Fail(TOutcome& outcome, const std::string& error) {
    outcome = TOutcome{};
    outcome.Entries.push_back(error);
    outcome.Failed = true;
    outcome.Error = error;
}

// Appends text to the operation's last log entry, or as an entry of its own.
void AddToLastEntry(TOutcome& outcome, const std::string& text) {
    if (outcome.Entries.empty())
        outcome.Entries.push_back(text);
    else
        outcome.Entries.back() += "; " + text;
}

}  // namespace

// Marks the owner thread busy for its lifetime.
class TRecordStoreOwner::TBusySpell {
public:
    explicit TBusySpell(std::atomic<std::chrono::steady_clock::rep>& since) : since_(since) {
        since_ = std::max<std::chrono::steady_clock::rep>(
            1, std::chrono::steady_clock::now().time_since_epoch().count());
    }
    ~TBusySpell() { since_ = 0; }
    TBusySpell(const TBusySpell&) = delete;
    TBusySpell& operator=(const TBusySpell&) = delete;

private:
    std::atomic<std::chrono::steady_clock::rep>& since_;
};

std::optional<std::chrono::steady_clock::duration> TRecordStoreOwner::BusyFor() const {
    const std::chrono::steady_clock::rep since = busySince_;
    if (since == 0) return std::nullopt;
    return std::chrono::steady_clock::now().time_since_epoch() -
           std::chrono::steady_clock::duration(since);
}

TRecordStoreOwner::TRecordStoreOwner(TRecordStoreLocation location, TLogFile* log,
                                     TRecordStoreEnv& env, bool missingFileSaid)
    : location_(std::move(location)),
      log_(log),
      missingFileSaid_(missingFileSaid),
      env_(env),
      spool_(std::make_unique<TSpoolKeeper>(location_, env_,
                                            [this](const std::string& text) { Log(text); })) {
    if (Shared()) probe_ = std::make_unique<TServerProbe>(location_, env_);
    // Qt takes the first thread that uses it for the program's main thread. Start-up creates
    // the store before the application object: make that the creating thread, never the
    // owner thread below, or the windows would later run on a thread Qt thinks foreign.
    QThread::currentThread();
    owner_ = std::thread([this] { OwnerLoop(); });
    std::unique_lock lock(mutex_);
    stateChanged_.wait(lock, [&] { return started_; });
}

TRecordStoreOwner::~TRecordStoreOwner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    owner_.join();
    // A released caller still takes mutex_ once on its way out.
    std::unique_lock lock(mutex_);
    stateChanged_.wait(lock, [&] { return callers_ == 0; });
}

void TRecordStoreOwner::Log(const std::string& text) const {
    if (log_) log_->WriteLine(text);
}

void TRecordStoreOwner::CheckPause() {
    if (probe_) probe_->CheckReachable();
}

bool TRecordStoreOwner::Answering() const {
    if (probe_ && probe_->Away()) return false;
    const std::optional<std::chrono::steady_clock::duration> busy = BusyFor();
    return !busy || *busy < std::chrono::milliseconds(SlowFailureMs);
}

void TRecordStoreOwner::PauseAfterSlowFailure(std::chrono::steady_clock::time_point began,
                                              const std::string& error) {
    if (probe_) probe_->NoteFailedAttempt(began, error);
}

void TRecordStoreOwner::MarkAway(const std::string& error) {
    if (probe_) probe_->MarkAway(error);
}

void TRecordStoreOwner::OpenConnection(TRecordStoreConnection& connection) {
    if (connection.IsOpen()) return;
    CheckPause();
    const auto began = std::chrono::steady_clock::now();
    try {
        connection.Open();
    } catch (...) {
        PauseAfterSlowFailure(began, CurrentErrorText());
        throw;
    }
    indexChecked_ = false;
    if (Shared()) return;
    openedFile_ = env_.IdentifyFile(location_.FileName);
    if (connection.ReadOnly() != readOnlyLogged_) {
        readOnlyLogged_ = connection.ReadOnly();
        Log(readOnlyLogged_
                ? "The record store file " + location_.FileName +
                      " can only be read: issue records and new room starts go to "
                      "the spool until it can be written"
                : "The record store file " + location_.FileName + " can be written again");
    }
}

void TRecordStoreOwner::CheckStoreFile(TRecordStoreConnection& connection) {
    if (Shared() || !connection.IsOpen()) return;
    const std::optional<TFileIdentity> now = env_.IdentifyFile(location_.FileName);
    if (now == openedFile_) return;
    // SQLite leaves the -wal of a file that was moved when the connection closes, and the
    // file now at the path would take it for its own: it goes into the file it belongs to
    // first, and is left empty.
    try {
        connection.Execute(QStringLiteral("pragma wal_checkpoint(TRUNCATE)"));
    } catch (...) {
    }
    connection.Close();
    openedFile_.reset();
    retryAt_ = {};  // a new file: try it at once
    SlowUntil({});
    Log(now ? "The record store file " + location_.FileName +
                  " was replaced while the program ran; the store now uses the file at that path"
            : "The record store file " + location_.FileName +
                  " was removed while the program ran; the store is missing until a file is "
                  "put in place (--create-record-store), and meanwhile issue records and new "
                  "room starts go to the spool");
}

void TRecordStoreOwner::OpenForWriting(TRecordStoreConnection& connection) {
    // A file found read-only may have become writable.
    if (connection.ReadOnly()) connection.Close();
    OpenConnection(connection);
    if (connection.ReadOnly())
        throw TRecordStoreError("attempt to write a readonly database (" + location_.FileName +
                                ")");
}

void TRecordStoreOwner::CheckDeliveryIndex(TRecordStoreConnection& connection) {
    if (Shared() || indexChecked_ || !connection.IsOpen() || connection.ReadOnly()) return;
    indexChecked_ = true;
    // Stores made before the index was part of the schema. Under another program's lock this
    // waits as briefly as a delivery, and is tried again on the next opening.
    try {
        QSqlQuery& known = connection.Prepared(
            QStringLiteral("select count(*) from sqlite_master where type = 'index' and name = "
                           "'T_IssueCardRecord_OpratingTime'"));
        connection.Run(known);
        const bool present = known.next() && known.value(0).toInt() > 0;
        known.finish();
        if (present) return;
        connection.SetBusyTimeout(DeliveryBusyTimeoutMs);
        connection.Execute(QStringLiteral(
            "create index if not exists T_IssueCardRecord_OpratingTime on T_IssueCardRecord "
            "(OpratingTime)"));
        connection.SetBusyTimeout(RecordStoreBusyTimeoutMs);
        Log("Added the index T_IssueCardRecord_OpratingTime to the record store file " +
            location_.FileName + ": a delivery of the spool finds the records there already by it");
    } catch (...) {
        const std::string error = CurrentErrorText();
        try {
            connection.SetBusyTimeout(RecordStoreBusyTimeoutMs);
        } catch (...) {
        }
        Log("The index T_IssueCardRecord_OpratingTime could not be added to the record store "
            "file " +
            location_.FileName + " (" + error +
            "); a delivery of the spool is slower "
            "without it");
    }
}

bool TRecordStoreOwner::DeliverChunk(TRecordStoreConnection& connection) {
    const auto began = std::chrono::steady_clock::now();
    const TSpoolKeeper::TDelivery result = spool_->DeliverChunk(
        connection,
        [this](TRecordStoreConnection& c) {
            OpenForWriting(c);
            CheckDeliveryIndex(c);
        },
        [this] { env_.AfterCommit(); });
    if (result == TSpoolKeeper::TDelivery::Delivered) {
        retryAt_ = {};
        return true;
    }
    retryAt_ = std::chrono::steady_clock::now() + std::chrono::seconds(SpoolRetrySeconds);
    NoteFailure(began);
    return false;
}

bool TRecordStoreOwner::DeliveryDue(bool beforeBatch) const {
    if (!spool_->Pending()) return false;
    const auto now = std::chrono::steady_clock::now();
    return !StoreSlow() && (beforeBatch || now >= retryAt_);
}

void TRecordStoreOwner::NoteFailure(std::chrono::steady_clock::time_point began) {
    const auto now = std::chrono::steady_clock::now();
    if (now - began >= std::chrono::milliseconds(SlowFailureMs))
        SlowUntil(now + std::chrono::seconds(SpoolRetrySeconds));
}

void TRecordStoreOwner::Queue(TOperation* operation, std::unique_lock<std::mutex>& lock) {
    ++callers_;
    queue_.push_back(operation);
    env_.OperationQueued();
    // Notified without the lock, the owner thread does not wake into a lock still held; the
    // caller takes it again well before the owner thread is up.
    lock.unlock();
    wake_.notify_one();
    lock.lock();
}

void TRecordStoreOwner::Leave() {
    if (--callers_ == 0 && stopping_) stateChanged_.notify_all();
}

void TRecordStoreOwner::Perform(TOperation& operation) {
    std::unique_lock lock(mutex_);
    Queue(&operation, lock);
    operation.Finished.wait(lock, [&] { return operation.Done; });
    Leave();
}

TOutcome TRecordStoreOwner::PerformRead(std::shared_ptr<TOperation> operation,
                                        TStoreBudget* budget) {
    // While the store is slow, nothing waits behind the owner thread's work for a start this
    // desk keeps itself.
    if (const std::optional<TDateTime> start = AnsweredFromSpool(*operation)) {
        TOutcome outcome;
        outcome.Time = start;
        return outcome;
    }
    if (!Shared()) {
        Perform(*operation);
        return operation->Outcome;
    }
    TStoreBudget own;
    const TStoreBudget::TWait wait(budget ? *budget : own);
    const auto began = std::chrono::steady_clock::now();
    const auto deadline =
        std::min(wait.Deadline(), began + std::chrono::milliseconds(SharedReadLimitMs));
    std::unique_lock lock(mutex_);
    Queue(operation.get(), lock);
    const bool done =
        operation->Finished.wait_until(lock, deadline, [&] { return operation->Done; });
    Leave();
    if (done) return operation->Outcome;
    // The owner thread runs it later, for nobody: it keeps the operation until then.
    abandoned_.push_back(std::move(operation));
    TOutcome late;
    Fail(late,
         "the " + DescribeRecordStore(location_) + " did not answer within " +
             std::to_string(
                 std::chrono::duration_cast<std::chrono::milliseconds>(deadline - began).count()) +
             " ms");
    return late;
}

std::optional<TDateTime> TRecordStoreOwner::AnsweredFromSpool(const TOperation& operation) const {
    if (operation.RoomOfRead.empty() || !StoreSlow()) return std::nullopt;
    return spool_->PendingStart(operation.RoomOfRead);
}

void TRecordStoreOwner::PerformWrite(std::shared_ptr<TOperation> operation, TStoreBudget* budget) {
    if (!Shared() || operation->Spoolable.empty()) {
        Perform(*operation);
        return;
    }
    TStoreBudget own;
    std::optional<TStoreBudget::TWait> wait(std::in_place, budget ? *budget : own);
    const auto began = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    Queue(operation.get(), lock);
    bool done =
        began < wait->Deadline() &&
        operation->Finished.wait_until(lock, wait->Deadline(), [&] { return operation->Done; });
    if (!done) {
        const auto queued = std::find(queue_.begin(), queue_.end(), operation.get());
        if (queued != queue_.end()) {
            queue_.erase(queued);
        } else if (operation->Keeping) {
            // The owner thread is putting it into the spool just now (a local file): that
            // answers it.
            operation->AwaitsKeeping = true;
            operation->Finished.wait(lock, [&] { return operation->Kept || operation->Done; });
            // Still in the owner thread's batch: kept until that is done.
            if (!operation->Done) abandoned_.push_back(operation);
            done = true;
        } else {
            operation->TakenByCaller = true;
            abandoned_.push_back(operation);
        }
    }
    if (!done) {
        // Still counted in, so that the store outlasts the keeping.
        lock.unlock();
        wait.reset();
        KeepForCaller(*operation, std::chrono::steady_clock::now() - began,
                      operation->TakenByCaller);
        lock.lock();
    }
    Leave();
}

void TRecordStoreOwner::KeepForCaller(TOperation& operation,
                                      std::chrono::steady_clock::duration waited, bool begun) {
    const std::string waitedText =
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    const std::string why = "the " + DescribeRecordStore(location_) +
                            " did not take a write within the " + waitedText +
                            " ms its request could still wait";
    // A server that let a write it had begun wait this long would keep the next one waiting
    // as long (a write still queued behind others, or one that had hardly any time left, says
    // nothing of it: the owner thread's own limits find a server that hangs).
    if (begun) PauseAfterSlowFailure(std::chrono::steady_clock::now() - waited, why);
    Log(why + ": " + spool_->Keep(operation.Spoolable));
}

bool TRecordStoreOwner::KeepsItself(TOperation& operation) {
    std::lock_guard lock(mutex_);
    if (operation.TakenByCaller) return false;
    operation.Keeping = true;
    return true;
}

void TRecordStoreOwner::KeptBy(TOperation& operation) {
    std::lock_guard lock(mutex_);
    operation.Kept = true;
    // Any other caller is woken once its batch is done.
    if (operation.AwaitsKeeping) operation.Finished.notify_one();
}

void TRecordStoreOwner::LogEntriesOf(const std::vector<TOperation*>& batch) const {
    if (!log_) return;
    std::vector<std::string> entries;
    for (TOperation* operation : batch)
        entries.insert(entries.end(), operation->Outcome.Entries.begin(),
                       operation->Outcome.Entries.end());
    log_->WriteLines(entries);
}

void TRecordStoreOwner::Release(const std::vector<TOperation*>& batch) {
    for (TOperation* operation : batch) {
        operation->Done = true;
        operation->Finished.notify_one();
    }
    std::erase_if(abandoned_, [](const std::shared_ptr<TOperation>& o) { return o->Done; });
}

void TRecordStoreOwner::OwnerLoop() {
    TRecordStoreConnection connection(location_, env_);
    // A statement past its limit: the server counts as away until the probe reaches it.
    connection.SetDeadlineHandler([this](const std::string& error) {
        if (probe_) probe_->MarkAway(error);
    });
    // The spool left by an earlier run is read here and delivered in the background, in
    // chunks, like any other.
    const auto openAtStart = [&] {
        const TBusySpell busy(busySince_);
        try {
            OpenConnection(connection);
        } catch (...) {
            if (!(missingFileSaid_ && !Shared() && !env_.IdentifyFile(location_.FileName)))
                Log(CurrentErrorText());
        }
        spool_->Load();
    };
    // A local file opens at once; a server may take a connection attempt's time-out, which
    // the program's start does not wait for.
    if (!Shared()) openAtStart();
    {
        std::lock_guard guard(mutex_);
        started_ = true;
    }
    stateChanged_.notify_all();
    if (Shared()) openAtStart();
    std::unique_lock lock(mutex_);
    for (;;) {
        spoolLength_ = spool_->Length();
        const auto ready = [&] { return stopping_ || !queue_.empty() || DeliveryDue(false); };
        if (spool_->Pending())
            wake_.wait_until(lock, std::max(retryAt_, SlowUntil()), ready);
        else
            wake_.wait(lock, ready);
        if (queue_.empty() && stopping_) {
            lock.unlock();
            spool_->Finish([&] {
                CheckStoreFile(connection);
                while (spool_->Pending() && DeliverChunk(connection)) {
                }
            });
            return;
        }
        if (queue_.empty()) {
            if (!DeliveryDue(false)) continue;
            lock.unlock();
            {
                const TBusySpell busy(busySince_);
                CheckStoreFile(connection);
                CheckDeliveryIndex(connection);
                DeliverChunk(connection);
            }
            lock.lock();
            continue;
        }
        lock.unlock();
        std::optional<TBusySpell> busy(std::in_place, busySince_);
        env_.BeforeBatch();
        lock.lock();
        std::vector<TOperation*> batch(queue_.begin(), queue_.end());
        queue_.clear();
        lock.unlock();
        RunBatch(connection, batch);
        LogEntriesOf(batch);
        busy.reset();
        lock.lock();
        Release(batch);
    }
}

void TRecordStoreOwner::RunBatch(TRecordStoreConnection& connection,
                                 const std::vector<TOperation*>& batch) {
    CheckStoreFile(connection);
    CheckDeliveryIndex(connection);
    if (DeliveryDue(true)) DeliverChunk(connection);
    // Runs of reads and of writes, in the order they were asked for.
    std::string openError;
    for (size_t begin = 0; begin < batch.size();) {
        size_t end = begin + 1;
        while (end < batch.size() && batch[end]->Reads == batch[begin]->Reads) ++end;
        const std::vector<TOperation*> run(batch.begin() + begin, batch.begin() + end);
        if (batch[begin]->Reads) {
            RunReads(connection, run);
        } else {
            const bool spoolFirst = spool_->Pending();
            std::vector<TOperation*> toRun;
            {
                // A write whose caller has kept it in the spool already is not run again.
                std::lock_guard lock(mutex_);
                for (TOperation* operation : run)
                    if (!(spoolFirst && !operation->Spoolable.empty()) && !operation->TakenByCaller)
                        toRun.push_back(operation);
            }
            if (!toRun.empty()) {
                const auto began = std::chrono::steady_clock::now();
                RunWrites(connection, toRun, openError);
                for (TOperation* operation : toRun)
                    if (operation->Outcome.Failed && !operation->Outcome.Refused) {
                        // The store just failed: the idle retry waits its interval.
                        retryAt_ = std::chrono::steady_clock::now() +
                                   std::chrono::seconds(SpoolRetrySeconds);
                        NoteFailure(began);
                        break;
                    }
            }
            KeepWhatWasNotTaken(run, spoolFirst);
        }
        begin = end;
    }
}

void TRecordStoreOwner::RunReads(TRecordStoreConnection& connection,
                                 const std::vector<TOperation*>& reads) {
    for (TOperation* operation : reads) {
        // A new start that waits in the spool is the room's start for this desk's copies; it
        // is all they get while the store is slow to answer.
        if (const std::optional<TDateTime> start = AnsweredFromSpool(*operation)) {
            operation->Outcome.Time = start;
            continue;
        }
        const std::optional<TDateTime> pending = operation->RoomOfRead.empty()
                                                     ? std::nullopt
                                                     : spool_->PendingStart(operation->RoomOfRead);
        const auto began = std::chrono::steady_clock::now();
        try {
            OpenConnection(connection);
            operation->Body(connection, operation->Outcome);
        } catch (...) {
            Fail(operation->Outcome, CurrentErrorText());
            NoteFailure(began);
        }
        connection.ResetStatements();
        if (!pending) continue;
        TOutcome& outcome = operation->Outcome;
        if (outcome.Failed) {
            outcome = TOutcome{};
            outcome.Time = pending;
        } else if (!outcome.Time || *outcome.Time < *pending) {
            outcome.Time = pending;
        }
    }
}

void TRecordStoreOwner::KeepWhatWasNotTaken(const std::vector<TOperation*>& writes,
                                            bool spoolFirst) {
    for (TOperation* operation : writes) {
        if (operation->Spoolable.empty() || !KeepsItself(*operation)) continue;
        struct TKept {
            TRecordStoreOwner& owner;
            TOperation& operation;
            ~TKept() { owner.KeptBy(operation); }
        } const kept{*this, *operation};
        TOutcome& outcome = operation->Outcome;
        if (spoolFirst) {
            AddToLastEntry(
                outcome, spool_->Keep(operation->Spoolable) + ", behind the entries waiting there");
        } else if (!outcome.Failed && !outcome.RefusedParts.empty()) {
            // Stored but for these parts: a refused issue record is set aside, a refused
            // start is only logged (it would be refused again), each with what was stored.
            for (const auto& [part, error] : outcome.RefusedParts) {
                if (part >= operation->Spoolable.size()) continue;
                const TSpoolEntry& entry = operation->Spoolable[part];
                const std::string stored =
                    operation->Spoolable.size() > 1
                        ? (entry.IsRoomStart ? "; the issue record is stored"
                                             : "; the room's new start is stored")
                        : std::string();
                if (entry.IsRoomStart)
                    outcome.Entries.push_back(
                        "The new start of room " + entry.Room.RoomNo + " (" +
                        LogTimeText(entry.Room.Start) + ") is refused by the " +
                        DescribeRecordStore(location_) + ": " + error + stored);
                else
                    outcome.Entries.push_back(spool_->Reject(entry.Record) + ": " + error + stored);
            }
        } else if (outcome.Failed && outcome.Refused) {
            // An issue record the store refuses is set aside; a room's start that its
            // transaction took with it waits in the spool, and is judged there on its own. A
            // start refused on its own (a second row for a room) is only logged.
            std::vector<TSpoolEntry> starts;
            bool withRecord = false;
            for (const TSpoolEntry& entry : operation->Spoolable) {
                if (entry.IsRoomStart) {
                    starts.push_back(entry);
                } else {
                    withRecord = true;
                    AddToLastEntry(outcome, spool_->Reject(entry.Record));
                }
            }
            if (withRecord && !starts.empty()) AddToLastEntry(outcome, spool_->Keep(starts));
        } else if (outcome.Failed) {
            AddToLastEntry(outcome, spool_->Keep(operation->Spoolable));
        }
    }
}

void TRecordStoreOwner::RunWrites(TRecordStoreConnection& connection,
                                  const std::vector<TOperation*>& writes, std::string& openError) {
    const std::vector<TOperation*> ordered = InRoomKeyOrder(writes);
    const TBatchResult result = RunBatchTransaction(
        connection,
        [&](TRecordStoreConnection& c) {
            if (!openError.empty()) throw TRecordStoreError(openError);
            try {
                OpenForWriting(c);  // again, when it failed before
            } catch (...) {
                openError = CurrentErrorText();
                throw;
            }
        },
        {ordered.size(), [&](size_t i) { ordered[i]->Body(connection, ordered[i]->Outcome); },
         [&](size_t i, const std::string& error, bool refused) {
             Fail(ordered[i]->Outcome, error);
             ordered[i]->Outcome.Refused = refused;
             return true;  // the others go on
         }},
        [this] { env_.AfterCommit(); });
    switch (result.End) {
        case TBatchEnd::Done:
        case TBatchEnd::Abandoned:
            return;
        case TBatchEnd::NotBegun:
            // A lock held elsewhere past the busy timeout, or a lost server: the whole batch
            // fails with it instead of waiting once more for every operation.
        case TBatchEnd::CommitUnknown:
            // Running the operations again could store them twice. They fail; what they keep
            // goes to the spool, whose delivery stores each once.
            for (TOperation* operation : writes) Fail(operation->Outcome, result.Error);
            return;
        case TBatchEnd::Lost:
            if (writes.size() == 1) {
                Fail(writes.front()->Outcome, result.Error);
                return;
            }
            // Run each operation again on its own, so that each gets its own result and error.
            for (TOperation* operation : writes) {
                operation->Outcome = TOutcome{};
                RunWrites(connection, {operation}, openError);
            }
            return;
    }
}
