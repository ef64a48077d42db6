#pragma once
// TRecordStoreOwner: the one thread that touches the record store's database connection, and
// the queue of operations it runs for callers on any thread.
//
// The owner thread takes every operation queued so far as one batch. Reads run on their own
// (in WAL mode a reader never waits for a writer); consecutive writes run in one transaction
// (RunBatchTransaction), each inside a savepoint of its own, so that a failing statement undoes
// and logs only its own operation, and one commit makes them durable together. The writes of
// rooms' starts run in the order of the rooms' keys (each room's own in the order asked for),
// the order in which a delivery of the spool takes the rooms' rows too, so that two desks
// never deadlock on them. Only then are the batch's log entries written and its callers
// released, in queue order.
//
// What a write leaves to keep (TOperation::Spoolable) goes to the spool when the store does
// not take it for any reason but its values (a lock past the busy timeout, a full disk, a
// missing or read-only file, a server away), and straight there while the spool holds
// entries, to keep their order; an issue record refused for its values goes to the rejected
// file. The spool is held in memory (its file is read once, at start) and delivered in chunks
// of SpoolChunkEntries entries, each one transaction, between batches: a batch waits for at
// most one chunk. A delivery is tried before a batch, and while no batch comes; after an
// attempt that waited (a lock held elsewhere past DeliveryBusyTimeoutMs, a server that did not
// answer) not again for SpoolRetrySeconds, and meanwhile a copy of a room whose start waits
// in the spool takes that start at once, on its caller's thread, without asking the store or
// waiting for the owner thread.
//
// Before each batch the owner compares the SQLite file at the store's path with the one its
// connection has open; when the file was removed or replaced, it checkpoints its -wal into
// the old file (leaving it empty, so it is never applied to the new one), closes the
// connection, logs the change once, and opens the file now at the path, or counts the store
// as missing.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DateTimeUnit.h"
#include "RecordSpoolUnit.h"
#include "RecordStoreBudgetUnit.h"
#include "RecordStoreEnvUnit.h"
#include "RecordStoreLocationUnit.h"
#include "RecordStoreServerProbeUnit.h"

class TLogFile;
class TRecordStoreConnection;

class TSpoolKeeper;

// How often a spool that holds entries is offered to the store while no operation comes, and
// how long the store counts as slow after an attempt that waited.
constexpr int SpoolRetrySeconds = 5;
// A failed attempt that took this long waited for the store (a lock, a server).
constexpr int SlowFailureMs = 100;
// How long a read of a shared store may keep its caller waiting (a copy card then is refused
// as when the store cannot be read), and never longer than its request's TStoreBudget leaves.
constexpr int SharedReadLimitMs = 2500;

// What one operation leaves: its log entries (written once its transaction has committed),
// and for a read what it found.
struct TOutcome {
    std::vector<std::string> Entries;
    bool Failed = false;
    bool Refused = false;           // failed for its values (the store would refuse again)
    std::string Error;              // why it failed
    std::optional<TDateTime> Time;  // a read: the room's time, when the store holds one
    // A write that was stored without some of its parts, which the store refused for their
    // values: each part's index in TOperation::Spoolable, and the store's reason.
    std::vector<std::pair<size_t, std::string>> RefusedParts;
};

// One operation's statements; throws on any error. Runs on the owner thread only.
using TOperationBody = std::function<void(TRecordStoreConnection&, TOutcome&)>;

struct TOperation {
    TOperationBody Body;
    bool Reads = false;
    // A read of a room's time: the room whose start waiting in the spool counts too.
    std::string RoomOfRead;
    // A write: what it stores, kept in the spool when the store does not take it.
    std::vector<TSpoolEntry> Spoolable;
    TOutcome Outcome;
    bool Done = false;  // guarded by the owner's mutex
    // The caller's own wake: notified once Done is set, only while the owner's mutex is held,
    // so that a caller never returns (and frees the operation) while it is being notified.
    // Only this operation's caller waits on it.
    std::condition_variable Finished;
    // A write whose caller stopped waiting (PerformWrite) and kept its entries in the spool
    // itself: the owner thread keeps none of them again. Guarded by the owner's mutex.
    bool TakenByCaller = false;
    // The owner thread keeps the write's entries (Keeping), and has kept them (Kept): its
    // caller, past its deadline, waits for that instead. Guarded by the owner's mutex.
    bool Keeping = false;
    bool Kept = false;
    // Its caller waits for Kept (and only then is woken for it). Guarded by the owner's mutex.
    bool AwaitsKeeping = false;
    // Kept as long as the operation: what must outlast a write that runs after its caller
    // stopped waiting (the room's hold against other desks, so that none of them writes the
    // room's start before this write has).
    std::shared_ptr<const void> KeptWhileRunning;
};

class TRecordStoreOwner {
public:
    // Starts the owner thread, which opens the store (a failure is logged) and delivers a
    // spool left by an earlier run; returns once it has tried (on PostgreSQL at once: the
    // operations asked for meanwhile wait for that first attempt). log may be null. With
    // missingFileSaid, a missing SQLite file's open failure at start is not logged (the caller
    // has said it).
    TRecordStoreOwner(TRecordStoreLocation location, TLogFile* log, TRecordStoreEnv& env,
                      bool missingFileSaid = false);
    // Runs the operations already asked for, then ends the thread and closes the store;
    // returns once every caller of Perform and PerformRead has left them.
    ~TRecordStoreOwner();
    TRecordStoreOwner(const TRecordStoreOwner&) = delete;
    TRecordStoreOwner& operator=(const TRecordStoreOwner&) = delete;

    // Queues the operation and waits until the owner thread has run it; only this caller is
    // woken, once its operation's batch is done. Any thread.
    void Perform(TOperation& operation);
    // A write: the same, but on a shared store the caller waits at most what budget leaves
    // (taken from it). Past that, the write's outcome is unknown: it is taken from the queue
    // when the owner thread has not begun it, else left to run for nobody (its body must own
    // what it uses); either way its caller keeps its Spoolable entries in the spool (synced
    // before this returns), whose delivery stores each once should the owner thread store it
    // too; when the owner thread had begun it, the server counts as away until the probe
    // reaches it. Without a budget, one of its own. On SQLite as Perform (its busy timeout
    // bounds the wait). Any thread.
    void PerformWrite(std::shared_ptr<TOperation> operation, TStoreBudget* budget = nullptr);
    // A read: the same, but on a shared store the caller waits at most SharedReadLimitMs, and
    // at most what budget leaves; past that, it gets a failed outcome, and the owner thread
    // runs the operation later for nobody (its body must own what it uses). A read of a room's
    // start while the store counts as slow, the room's start waiting in the spool, is answered
    // from the spool at once, on the caller's thread. Any thread.
    TOutcome PerformRead(std::shared_ptr<TOperation> operation, TStoreBudget* budget = nullptr);

    // PostgreSQL: throws at once while the server is away (TServerProbe); marks it away
    // after an attempt (begun at began) that ran into its time-out. Nothing on SQLite.
    void CheckPause();
    void PauseAfterSlowFailure(std::chrono::steady_clock::time_point began,
                               const std::string& error);
    // Any thread: whether the store answers as it should just now: the server not counted as
    // away, and the owner thread not at one piece of work for longer than SlowFailureMs.
    bool Answering() const;
    // PostgreSQL: marks the server away (a statement that got no answer within its limit).
    void MarkAway(const std::string& error);

    const TRecordStoreLocation& Location() const { return location_; }
    bool Shared() const { return location_.Kind == TRecordStoreKind::PostgreSQL; }
    void Log(const std::string& text) const;

    // Any thread: how long the work now in the owner thread's hands (a batch from just before
    // it is taken, a delivery of the spool, the opening) has been going on; nothing while the
    // thread waits for work.
    std::optional<std::chrono::steady_clock::duration> BusyFor() const;
    // Any thread: how many entries waited in the spool (its file or memory) when the owner
    // thread last finished a piece of work.
    size_t SpoolLength() const { return spoolLength_; }

private:
    // Queues operation and wakes the owner thread; the caller holds lock on mutex_ (released
    // while the owner thread is notified) and waits next.
    void Queue(TOperation* operation, std::unique_lock<std::mutex>& lock);
    // A caller leaves Perform or PerformRead (mutex_ held).
    void Leave();
    // Owner thread, mutex_ held: marks the batch done and wakes each of its callers.
    void Release(const std::vector<TOperation*>& batch);
    void OwnerLoop();
    void RunBatch(TRecordStoreConnection& connection, const std::vector<TOperation*>& batch);
    void RunReads(TRecordStoreConnection& connection, const std::vector<TOperation*>& reads);
    // openError: set by the first failed connection attempt, after which the other
    // operations fail with it instead of trying again.
    void RunWrites(TRecordStoreConnection& connection, const std::vector<TOperation*>& writes,
                   std::string& openError);
    void KeepWhatWasNotTaken(const std::vector<TOperation*>& writes, bool spoolFirst);
    // Whether the owner thread keeps what operation leaves (false: its caller took it);
    // marks it Keeping. KeptBy marks it Kept and tells its caller when that waits for it.
    bool KeepsItself(TOperation& operation);
    void KeptBy(TOperation& operation);
    // Owner thread: the batch's log entries, in queue order, in one append.
    void LogEntriesOf(const std::vector<TOperation*>& batch) const;
    // A caller thread past its write's deadline: keeps the write's entries in the spool.
    // begun: the owner thread had taken the write (a server that then lets it wait counts
    // as away).
    void KeepForCaller(TOperation& operation, std::chrono::steady_clock::duration waited,
                       bool begun);
    void OpenConnection(TRecordStoreConnection& connection);
    // Opens connection for writes: throws when the file can only be read.
    void OpenForWriting(TRecordStoreConnection& connection);
    void CheckStoreFile(TRecordStoreConnection& connection);
    // SQLite: gives an existing file the index the delivery's duplicate check uses (once per
    // opened connection; the addition is logged).
    void CheckDeliveryIndex(TRecordStoreConnection& connection);
    // Delivers one chunk of the spool; false when it failed (and the next attempt waits).
    bool DeliverChunk(TRecordStoreConnection& connection);
    // Whether a delivery may be tried now: before a batch (beforeBatch), or while idle.
    bool DeliveryDue(bool beforeBatch) const;
    // An attempt that failed after began: when it waited, the store counts as slow.
    void NoteFailure(std::chrono::steady_clock::time_point began);
    // Any thread.
    std::chrono::steady_clock::time_point SlowUntil() const {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(slowUntil_.load()));
    }
    bool StoreSlow() const { return std::chrono::steady_clock::now() < SlowUntil(); }
    // Owner thread: the store counts as slow until then.
    void SlowUntil(std::chrono::steady_clock::time_point until) {
        slowUntil_ = until.time_since_epoch().count();
    }
    // Any thread: a read of a room's start that needs no store, since the store is slow and
    // the room's start waits in the spool; the start, if so.
    std::optional<TDateTime> AnsweredFromSpool(const TOperation& operation) const;

    const TRecordStoreLocation location_;
    TLogFile* const log_;
    const bool missingFileSaid_;
    TRecordStoreEnv& env_;
    // Thread-safe where its header says so (a caller past its deadline keeps its entries).
    std::unique_ptr<TSpoolKeeper> spool_;

    // Owner thread only: the identity of the SQLite file the connection has open, whether it
    // was found read-only (logged once until that changes), the last change of the file logged.
    std::optional<TFileIdentity> openedFile_;
    bool readOnlyLogged_ = false;
    bool indexChecked_ = false;  // on the connection now open
    // Owner thread only: no delivery while idle before retryAt_; none at all, and copies of
    // rooms with a spooled start answered from it, before slowUntil_.
    std::chrono::steady_clock::time_point retryAt_{};
    // Written by the owner thread only (steady clock ticks); read by callers too.
    std::atomic<std::chrono::steady_clock::rep> slowUntil_{0};

    std::mutex mutex_;
    std::condition_variable wake_;          // owner: work queued or stop
    std::condition_variable stateChanged_;  // constructor: started; destructor: callers left
    std::deque<TOperation*> queue_;         // guarded by mutex_
    // Reads and writes whose callers stopped waiting, kept until the owner thread has run
    // them.
    std::vector<std::shared_ptr<TOperation>> abandoned_;  // guarded by mutex_
    bool started_ = false;                                // guarded by mutex_
    bool stopping_ = false;                               // guarded by mutex_
    int callers_ = 0;  // guarded by mutex_: threads inside Perform or PerformRead
    std::thread owner_;

    std::unique_ptr<TServerProbe> probe_;  // PostgreSQL only

    // When the owner thread's current work began (steady clock ticks); 0 while it waits.
    std::atomic<std::chrono::steady_clock::rep> busySince_{0};
    std::atomic<size_t> spoolLength_{0};  // written by the owner thread only
    class TBusySpell;
};
