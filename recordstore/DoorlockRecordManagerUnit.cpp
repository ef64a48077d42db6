#include "DoorlockRecordManagerUnit.h"

#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "CodePageUnit.h"
#include "LogFileUnit.h"
#include "RecordSpoolUnit.h"
#include "RecordStoreCheckUnit.h"
#include "RecordStoreConnectionUnit.h"
#include "RecordStoreRoomHoldUnit.h"
#include "RecordStoreSchemaUnit.h"
#include "RecordStoreTextUnit.h"

namespace {

// What one operation leaves: its log entries (written once its transaction has committed)
// and, for GetLastCheckInTime, the time read.
struct TOutcome {
    std::vector<std::string> entries;
    TDateTime time = 0;
    bool failed = false;
};

// One operation's statements; throws on any error. Runs on the owner thread only.
using TOperationBody = std::function<void(TRecordStoreConnection&, TOutcome&)>;

struct TOperation {
    TOperationBody body;
    TOutcome outcome;
    // An issue record on a shared store: kept in the spool when it cannot be written.
    std::optional<TIssueCardRecord> spoolable;
    bool done = false;  // guarded by TImpl::mutex
};

// The message of the exception being handled.
std::string CurrentErrorText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

TOutcome FailedOutcome(std::string error) {
    TOutcome outcome;
    outcome.entries.push_back(std::move(error));
    outcome.failed = true;
    return outcome;
}

const QString InsertIssueRecord = QStringLiteral(
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
    "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
    " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
    ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");

// The delivery of a spooled record: the insert, unless a row with the same ten values is
// there already, which is the case when the commit of an earlier attempt reached the server
// but its acknowledgement never came back. OpratingTime to the millisecond together with
// the room, card number and times tells one issue from another.
const QString DeliverIssueRecord = QStringLiteral(
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
    "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime) "
    "select :RegisterId, :CardNo, :RoomNo, :CardType, "
    "cast(:LastCheckInTime as timestamp(3)), cast(:CheckInTime as timestamp(3)), "
    "cast(:CheckOutTime as timestamp(3)), cast(:IsCopy as boolean), :GuestName, "
    "cast(:OpratingTime as timestamp(3)) "
    "where not exists (select 1 from T_IssueCardRecord where "
    "OpratingTime = cast(:OpratingTime as timestamp(3)) and "
    "RegisterId is not distinct from :RegisterId and CardNo is not distinct from :CardNo and "
    "RoomNo is not distinct from :RoomNo and CardType is not distinct from :CardType and "
    "LastCheckInTime is not distinct from cast(:LastCheckInTime as timestamp(3)) and "
    "CheckInTime is not distinct from cast(:CheckInTime as timestamp(3)) and "
    "CheckOutTime is not distinct from cast(:CheckOutTime as timestamp(3)) and "
    "IsCopy is not distinct from cast(:IsCopy as boolean) and "
    "GuestName is not distinct from :GuestName)");

void BindIssueRecord(QSqlQuery& query, const TIssueCardRecord& r) {
    query.bindValue(QStringLiteral(":RegisterId"), CodePageToQString(r.RegisterId));
    query.bindValue(QStringLiteral(":CardNo"), CodePageToQString(r.CardNo));
    query.bindValue(QStringLiteral(":RoomNo"), CodePageToQString(r.RoomNo));
    query.bindValue(QStringLiteral(":CardType"), QVariant(static_cast<int>(r.CardType)));
    query.bindValue(QStringLiteral(":LastCheckInTime"), DateTimeToStoreText(r.LastCheckInTime));
    query.bindValue(QStringLiteral(":CheckInTime"), DateTimeToStoreText(r.CheckInTime));
    query.bindValue(QStringLiteral(":CheckOutTime"), DateTimeToStoreText(r.CheckOutTime));
    query.bindValue(QStringLiteral(":IsCopy"), QVariant(r.IsCopy));
    query.bindValue(QStringLiteral(":GuestName"), CodePageToQString(r.GuestName));
    query.bindValue(QStringLiteral(":OpratingTime"), DateTimeToStoreText(r.OpratingTime));
}

std::string RecordName(const TIssueCardRecord& r) {
    return "room " + r.RoomNo + ", card " + r.CardNo + ", " +
           QStringToCodePage(DateTimeToStoreText(r.OpratingTime));
}

void InsertRoom(TRecordStoreConnection& connection, TOutcome& outcome, const std::string& roomNo,
                TDateTime time) {
    QSqlQuery query = connection.NewQuery();
    TRecordStoreConnection::Prepare(
        query,
        QStringLiteral(
            "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)"));
    query.bindValue(QStringLiteral(":RoomNo"), CodePageToQString(roomNo));
    query.bindValue(QStringLiteral(":LastCheckInTime"), DateTimeToStoreText(time));
    TRecordStoreConnection::Run(query);
    query.finish();
    outcome.entries.push_back(Cp("新建房间") + roomNo);
}

}  // namespace

// The owner thread takes every operation queued so far as one batch and runs it in one
// transaction, each operation inside a savepoint of its own, so that a failing statement
// undoes and logs only its own operation. One commit makes the whole batch durable; only
// then are the batch's log entries written and its callers released, in queue order.
//
// On a shared (PostgreSQL) store, an issue record that cannot be written goes to the spool,
// and so does every later one while the spool holds records, to keep their order. The owner
// thread delivers the spool before each batch and, while it holds records, every
// SpoolRetrySeconds without one.
struct TDoorlockRecordManager::TImpl {
    TImpl(TRecordStoreLocation location, TLogFile* log)
        : location(std::move(location)),
          log(log),
          spool(this->location.SpoolFileName),
          rejected(this->location.RejectedFileName) {
        if (Shared()) roomHolds = std::make_unique<TRoomHoldPool>(this->location);
    }

    // Caller side: queues the operation and waits until the owner thread has run it.
    TOutcome Perform(TOperationBody body, std::optional<TIssueCardRecord> spoolable = {});

    void OwnerLoop();
    // openError: set by the first failed connection attempt of a batch, after which the
    // batch's other operations fail with it instead of trying again.
    void RunBatch(TRecordStoreConnection& connection, const std::vector<TOperation*>& batch,
                  std::string& openError);
    bool Shared() const { return location.Kind == TRecordStoreKind::PostgreSQL; }
    // Delivers the spool when it holds records; false when records remain in it.
    bool DeliverSpool(TRecordStoreConnection& connection);
    // Keeps the batch's failed issue records (and all while the spool is not empty).
    void SpoolFailedRecords(const std::vector<TOperation*>& batch, bool spoolPending);
    // The test seam: a commit that succeeded is reported as failed, once.
    void LoseAcknowledgementIfAsked();
    // Opens connection when it is closed. On PostgreSQL, after an attempt that ran into the
    // connect time-out, every attempt in the next ConnectPauseSeconds fails at once with that
    // error, so a server that does not answer costs one wait, not one per operation.
    void OpenConnection(TRecordStoreConnection& connection);
    // Throws the paused attempt's error while the pause lasts.
    void CheckPause();
    // Starts a pause when an attempt that began at began failed slowly.
    void PauseAfterSlowFailure(std::chrono::steady_clock::time_point began,
                               const std::string& error);
    void Log(const std::string& text) const {
        if (log) log->WriteLine(text);
    }

    const TRecordStoreLocation location;
    TLogFile* const log;
    TRecordSpool spool;                        // owner thread only
    TRecordSpool rejected;                     // owner thread only: refused spooled records
    std::unique_ptr<TRoomHoldPool> roomHolds;  // PostgreSQL only
    bool spoolPending = false;                 // owner thread only: the spool file exists
    std::string lastDeliveryError;             // owner thread only: logged once until it changes

    std::mutex mutex;
    std::condition_variable wake;      // owner: work queued, hold lifted or stop
    std::condition_variable finished;  // callers: a batch is done; constructor: started
    std::deque<TOperation*> queue;
    bool started = false;
    bool stopping = false;
    bool held = false;
    bool loseAcknowledgement = false;  // guarded by mutex
    std::thread owner;

    std::mutex pauseMutex;
    std::chrono::steady_clock::time_point pausedUntil;  // guarded by pauseMutex
    std::string pauseError;                             // guarded by pauseMutex
};

void TDoorlockRecordManager::TImpl::CheckPause() {
    if (!Shared()) return;
    std::lock_guard guard(pauseMutex);
    if (std::chrono::steady_clock::now() < pausedUntil) throw TRecordStoreError(pauseError);
}

void TDoorlockRecordManager::TImpl::PauseAfterSlowFailure(
    std::chrono::steady_clock::time_point began, const std::string& error) {
    const auto now = std::chrono::steady_clock::now();
    if (!Shared() || now - began < std::chrono::seconds(1)) return;
    std::lock_guard guard(pauseMutex);
    pausedUntil = now + std::chrono::seconds(ConnectPauseSeconds);
    pauseError = error;
}

void TDoorlockRecordManager::TImpl::OpenConnection(TRecordStoreConnection& connection) {
    if (connection.IsOpen()) return;
    CheckPause();
    const auto began = std::chrono::steady_clock::now();
    try {
        connection.Open();
    } catch (...) {
        PauseAfterSlowFailure(began, CurrentErrorText());
        throw;
    }
}

TOutcome TDoorlockRecordManager::TImpl::Perform(TOperationBody body,
                                                std::optional<TIssueCardRecord> spoolable) {
    TOperation operation{std::move(body), {}, std::move(spoolable), false};
    std::unique_lock lock(mutex);
    queue.push_back(&operation);
    wake.notify_one();
    finished.wait(lock, [&] { return operation.done; });
    return std::move(operation.outcome);
}

void TDoorlockRecordManager::TImpl::OwnerLoop() {
    TRecordStoreConnection connection(location);
    try {
        OpenConnection(connection);
    } catch (...) {
        Log(CurrentErrorText());
    }
    if (Shared()) {
        spoolPending = spool.Exists();
        if (spoolPending && connection.IsOpen()) spoolPending = !DeliverSpool(connection);
    }
    std::unique_lock lock(mutex);
    started = true;
    finished.notify_all();
    for (;;) {
        const auto ready = [&] { return stopping || (!held && !queue.empty()); };
        if (spoolPending) {
            if (!wake.wait_for(lock, std::chrono::seconds(SpoolRetrySeconds), ready)) {
                lock.unlock();
                spoolPending = !DeliverSpool(connection);
                lock.lock();
                continue;
            }
        } else {
            wake.wait(lock, ready);
        }
        if (queue.empty()) return;  // stopping, nothing left
        std::vector<TOperation*> batch(queue.begin(), queue.end());
        queue.clear();
        lock.unlock();
        if (spoolPending) spoolPending = !DeliverSpool(connection);
        const bool spoolFirst = spoolPending;
        std::vector<TOperation*> toRun;
        for (TOperation* operation : batch)
            if (!(spoolFirst && operation->spoolable)) toRun.push_back(operation);
        std::string openError;
        if (!toRun.empty()) RunBatch(connection, toRun, openError);
        if (Shared()) SpoolFailedRecords(batch, spoolFirst);
        for (TOperation* operation : batch)
            for (const std::string& entry : operation->outcome.entries) Log(entry);
        lock.lock();
        for (TOperation* operation : batch) operation->done = true;
        finished.notify_all();
    }
}

void TDoorlockRecordManager::TImpl::SpoolFailedRecords(const std::vector<TOperation*>& batch,
                                                       bool spoolFirst) {
    for (TOperation* operation : batch) {
        if (!operation->spoolable) continue;
        TOutcome& outcome = operation->outcome;
        if (!spoolFirst && !outcome.failed) continue;
        const TIssueCardRecord& record = *operation->spoolable;
        try {
            spool.Append(record);
            spoolPending = true;
            const std::string kept = "The issue record (" + RecordName(record) +
                                     ") is kept in the spool " + spool.FileName() +
                                     " until the record store can be reached";
            if (outcome.entries.empty())
                outcome.entries.push_back(kept + ", behind the records waiting there");
            else
                outcome.entries.back() += "; " + kept;
        } catch (...) {
            const std::string lost =
                "The issue record (" + RecordName(record) + ") is lost: " + CurrentErrorText();
            if (outcome.entries.empty())
                outcome.entries.push_back(lost);
            else
                outcome.entries.back() += "; " + lost;
        }
    }
}

bool TDoorlockRecordManager::TImpl::DeliverSpool(TRecordStoreConnection& connection) {
    TSpoolContents contents;
    try {
        contents = spool.Read();
    } catch (...) {
        const std::string error = CurrentErrorText();
        if (error != lastDeliveryError) Log(error);
        lastDeliveryError = error;
        return false;
    }
    struct TRefusal {
        const TIssueCardRecord* record;
        std::string error;
    };
    std::vector<TRefusal> refusals;
    bool inTransaction = false;
    try {
        if (!contents.Records.empty()) {
            OpenConnection(connection);
            connection.Execute(QStringLiteral("begin"));
            inTransaction = true;
            for (const TIssueCardRecord& record : contents.Records) {
                // Each record in a savepoint of its own: one the database refuses for its
                // values would be refused at every delivery and hold up all behind it.
                connection.Execute(QStringLiteral("savepoint spooled_record"));
                try {
                    QSqlQuery query = connection.NewQuery();
                    TRecordStoreConnection::Prepare(query, DeliverIssueRecord);
                    BindIssueRecord(query, record);
                    TRecordStoreConnection::Run(query);
                    query.finish();
                } catch (const TRecordStoreError& error) {
                    if (!RefusesValues(error)) throw;
                    connection.Execute(QStringLiteral("rollback to savepoint spooled_record"));
                    refusals.push_back({&record, error.what()});
                    continue;
                }
                connection.Execute(QStringLiteral("release savepoint spooled_record"));
            }
            connection.Execute(QStringLiteral("commit"));
            inTransaction = false;
            LoseAcknowledgementIfAsked();
            // Kept (and on the disk) before the spool goes; should this fail, the spool stays
            // and the next delivery adds nothing twice and refuses these again.
            for (const TRefusal& refusal : refusals) rejected.Append(*refusal.record);
        }
        spool.Clear();
    } catch (...) {
        const std::string error = CurrentErrorText();
        if (inTransaction) {
            try {
                connection.Execute(QStringLiteral("rollback"));
            } catch (...) {
                connection.Close();
            }
        } else if (connection.IsOpen() && !contents.Records.empty()) {
            // The commit's fate is unknown: ask again on a fresh connection next time.
            connection.Close();
        }
        if (error != lastDeliveryError)
            Log("The " + std::to_string(contents.Records.size()) + " issue records in the spool " +
                spool.FileName() + " are not delivered yet: " + error);
        lastDeliveryError = error;
        return false;
    }
    lastDeliveryError.clear();
    for (const TRefusal& refusal : refusals)
        Log("The issue record (" + RecordName(*refusal.record) + ") from the spool " +
            spool.FileName() + " is refused by the " + DescribeRecordStore(location) +
            " and kept in " + rejected.FileName() + ": " + refusal.error);
    std::string text = "Delivered " + std::to_string(contents.Records.size() - refusals.size()) +
                       " issue records from the spool " + spool.FileName() + " to the " +
                       DescribeRecordStore(location);
    if (contents.SkippedLines > 0)
        text += "; skipped " + std::to_string(contents.SkippedLines) + " cut-off or damaged lines";
    Log(text);
    return true;
}

void TDoorlockRecordManager::TImpl::LoseAcknowledgementIfAsked() {
    std::lock_guard guard(mutex);
    if (!loseAcknowledgement) return;
    loseAcknowledgement = false;
    throw TRecordStoreError("server closed the connection unexpectedly (acknowledgement lost)");
}

void TDoorlockRecordManager::TImpl::RunBatch(TRecordStoreConnection& connection,
                                             const std::vector<TOperation*>& batch,
                                             std::string& openError) {
    bool inTransaction = false;
    std::string beginError;
    // Set when the transaction is gone (SQLite rolls back by itself after some errors, or
    // the commit failed): nothing of the batch is stored.
    std::string lostError;
    bool commitFailed = false;
    for (TOperation* operation : batch) {
        TOutcome& outcome = operation->outcome;
        try {
            if (!openError.empty()) throw TRecordStoreError(openError);
            try {
                OpenConnection(connection);  // again, when it failed before
            } catch (...) {
                openError = CurrentErrorText();
                throw;
            }
            if (!beginError.empty()) throw TRecordStoreError(beginError);
            if (!inTransaction) {
                try {
                    connection.Execute(connection.BeginText());
                } catch (...) {
                    // A lock held elsewhere past the busy timeout, or a lost server: the
                    // whole batch fails with it instead of waiting once more for every
                    // operation.
                    beginError = CurrentErrorText();
                    throw;
                }
                inTransaction = true;
            }
            connection.Execute(QStringLiteral("savepoint Operation"));
        } catch (...) {
            outcome = FailedOutcome(CurrentErrorText());
            continue;
        }
        try {
            operation->body(connection, outcome);
            connection.Execute(QStringLiteral("release Operation"));
        } catch (...) {
            outcome = FailedOutcome(CurrentErrorText());
            try {
                connection.Execute(QStringLiteral("rollback to Operation"));
                connection.Execute(QStringLiteral("release Operation"));
            } catch (...) {
                lostError = CurrentErrorText();
                break;
            }
        }
    }
    if (!inTransaction) {
        if (!beginError.empty() && Shared()) connection.Close();
        return;
    }
    if (lostError.empty()) {
        try {
            connection.Execute(QStringLiteral("commit"));
            LoseAcknowledgementIfAsked();
            return;
        } catch (...) {
            lostError = CurrentErrorText();
            commitFailed = true;
        }
    }
    try {
        connection.Execute(QStringLiteral("rollback"));
    } catch (...) {
        // SQLite has rolled back already; a server that cannot roll back is gone.
        if (Shared()) connection.Close();
    }
    if (batch.size() == 1 || (commitFailed && Shared())) {
        // A failed commit on a server may still have been made: running the operations again
        // could store them twice. They fail; their issue records go to the spool, whose
        // delivery stores each once.
        if (commitFailed)
            for (TOperation* operation : batch) operation->outcome = FailedOutcome(lostError);
        return;
    }
    // Run each operation again on its own, so that each gets its own result and error.
    for (TOperation* operation : batch) {
        operation->outcome = TOutcome{};
        RunBatch(connection, {operation}, openError);
    }
}

TDoorlockRecordManager::TDoorlockRecordManager(std::string dbFileName, TLogFile* log)
    : TDoorlockRecordManager(
          [&] {
              TRecordStoreLocation location;
              location.FileName = std::move(dbFileName);
              return location;
          }(),
          log) {}

TDoorlockRecordManager::TDoorlockRecordManager(TRecordStoreLocation location, TLogFile* log)
    : dbFileName_(location.FileName), impl_(std::make_unique<TImpl>(std::move(location), log)) {
    // Qt takes the first thread that uses it for the program's main thread. Start-up creates
    // the store before the application object: make that the creating thread, never the
    // owner thread below, or the windows would later run on a thread Qt thinks foreign.
    QThread::currentThread();
    impl_->owner = std::thread([impl = impl_.get()] { impl->OwnerLoop(); });
    std::unique_lock lock(impl_->mutex);
    impl_->finished.wait(lock, [&] { return impl_->started; });
}

TDoorlockRecordManager::~TDoorlockRecordManager() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        impl_->held = false;
    }
    impl_->wake.notify_one();
    impl_->owner.join();
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(std::string RoomNo) {
    return impl_
        ->Perform([&](TRecordStoreConnection& connection, TOutcome& outcome) {
            QSqlQuery query = connection.NewQuery();
            TRecordStoreConnection::Prepare(
                query, QStringLiteral("select LastCheckInTime from T_Room where RoomNo=:RoomNo"));
            query.bindValue(QStringLiteral(":RoomNo"), CodePageToQString(RoomNo));
            TRecordStoreConnection::Run(query);
            if (!query.next()) return;
            const QVariant value = query.value(0);
            if (value.isNull() || value.toString().isEmpty()) return;
            const std::optional<TDateTime> time = StoreTextToDateTime(value.toString());
            if (!time)
                throw TRecordStoreError(
                    "T_Room.LastCheckInTime of " + RoomNo +
                    " is not a date-time: " + QStringToCodePage(value.toString()));
            outcome.time = *time;
        })
        .time;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(std::string RoomNo, TDateTime time) {
    impl_->Perform([&](TRecordStoreConnection& connection, TOutcome& outcome) {
        QSqlQuery query = connection.NewQuery();
        TRecordStoreConnection::Prepare(
            query, QStringLiteral(
                       "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo"));
        query.bindValue(QStringLiteral(":LastCheckInTime"), DateTimeToStoreText(time));
        query.bindValue(QStringLiteral(":RoomNo"), CodePageToQString(RoomNo));
        TRecordStoreConnection::Run(query);
        const int changed = query.numRowsAffected();
        query.finish();
        if (changed == 0) InsertRoom(connection, outcome, RoomNo, time);
    });
}

void TDoorlockRecordManager::AddRoom(std::string RoomNo, TDateTime time) {
    impl_->Perform([&](TRecordStoreConnection& connection, TOutcome& outcome) {
        InsertRoom(connection, outcome, RoomNo, time);
    });
}

void TDoorlockRecordManager::AddIssueCardRecord(std::string RegisterId, std::string CardNo,
                                                std::string RoomNo, int32_t CardType,
                                                TDateTime LastCheckInTime, TDateTime CheckInTime,
                                                TDateTime CheckOutTime, bool IsCopy,
                                                std::string GuestName, TDateTime OpratingTime) {
    TIssueCardRecord record{std::move(RegisterId), std::move(CardNo), std::move(RoomNo), CardType,
                            LastCheckInTime,       CheckInTime,       CheckOutTime,      IsCopy,
                            std::move(GuestName),  OpratingTime};
    std::optional<TIssueCardRecord> spoolable;
    if (impl_->Shared()) spoolable = record;
    impl_->Perform(
        [&](TRecordStoreConnection& connection, TOutcome&) {
            QSqlQuery query = connection.NewQuery();
            TRecordStoreConnection::Prepare(query, InsertIssueRecord);
            BindIssueRecord(query, record);
            TRecordStoreConnection::Run(query);
            query.finish();
        },
        std::move(spoolable));
}

std::unique_ptr<TSharedRoomHold> TDoorlockRecordManager::HoldRoom(const std::string& roomKey) {
    if (!impl_->Shared()) return nullptr;
    try {
        impl_->CheckPause();
    } catch (const std::exception& paused) {
        impl_->Log("Room " + roomKey + " is not held against other desks: " + paused.what());
        return nullptr;
    }
    const auto began = std::chrono::steady_clock::now();
    std::unique_ptr<TSharedRoomHold> hold = impl_->roomHolds->Hold(roomKey);
    if (!hold->Held()) {
        impl_->Log("Room " + roomKey + " is not held against other desks: " + hold->Error());
        if (!hold->Reached()) impl_->PauseAfterSlowFailure(began, hold->Error());
    }
    return hold;
}

TRecordStoreKind TDoorlockRecordManager::Kind() const { return impl_->location.Kind; }

void TDoorlockRecordManager::LoseNextAcknowledgement() {
    std::lock_guard lock(impl_->mutex);
    impl_->loseAcknowledgement = true;
}

void TDoorlockRecordManager::HoldOperations() {
    std::lock_guard lock(impl_->mutex);
    impl_->held = true;
}

void TDoorlockRecordManager::ReleaseOperations() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->held = false;
    }
    impl_->wake.notify_one();
}

size_t TDoorlockRecordManager::QueuedOperations() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->queue.size();
}

bool CreateRecordStore(const std::string& dbFileName, std::string& error) {
    TRecordStoreLocation location;
    location.FileName = dbFileName;
    return CreateRecordStore(location, error);
}

bool CreateRecordStore(const TRecordStoreLocation& location, std::string& error) {
    try {
        TRecordStoreConnection::Create(location, location.Kind == TRecordStoreKind::SQLite
                                                     ? RecordStoreSchema
                                                     : PostgreSqlRecordStoreSchema);
        return true;
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    }
}

std::string ProbeRecordStore(const TRecordStoreLocation& location) {
    if (location.Kind == TRecordStoreKind::SQLite) return RecordStoreFault(location.FileName);
    try {
        TRecordStoreConnection connection(location);
        connection.Probe();
        return {};
    } catch (const std::exception& failure) {
        return failure.what();
    }
}
