#include "DoorlockRecordManagerUnit.h"

#include <QSqlQuery>
#include <QThread>
#include <QVariant>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "CodePageUnit.h"
#include "LogFileUnit.h"
#include "RecordStoreConnectionUnit.h"
#include "RecordStoreSchemaUnit.h"
#include "RecordStoreTextUnit.h"

namespace {

// What one operation leaves: its log entries (written once its transaction has committed)
// and, for GetLastCheckInTime, the time read.
struct TOutcome {
    std::vector<std::string> entries;
    TDateTime time = 0;
};

// One operation's statements; throws on any error. Runs on the owner thread only.
using TOperationBody = std::function<void(TRecordStoreConnection&, TOutcome&)>;

struct TOperation {
    TOperationBody body;
    TOutcome outcome;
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
    return outcome;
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
struct TDoorlockRecordManager::TImpl {
    TImpl(std::string fileName, TLogFile* log) : fileName(std::move(fileName)), log(log) {}

    // Caller side: queues the operation and waits until the owner thread has run it.
    TOutcome Perform(TOperationBody body);

    void OwnerLoop();
    void RunBatch(TRecordStoreConnection& connection, const std::vector<TOperation*>& batch);
    void Log(const std::string& text) const {
        if (log) log->WriteLine(text);
    }

    const std::string fileName;
    TLogFile* const log;

    std::mutex mutex;
    std::condition_variable wake;      // owner: work queued, hold lifted or stop
    std::condition_variable finished;  // callers: a batch is done; constructor: started
    std::deque<TOperation*> queue;
    bool started = false;
    bool stopping = false;
    bool held = false;
    std::thread owner;
};

TOutcome TDoorlockRecordManager::TImpl::Perform(TOperationBody body) {
    TOperation operation{std::move(body), {}, false};
    std::unique_lock lock(mutex);
    queue.push_back(&operation);
    wake.notify_one();
    finished.wait(lock, [&] { return operation.done; });
    return std::move(operation.outcome);
}

void TDoorlockRecordManager::TImpl::OwnerLoop() {
    TRecordStoreConnection connection(fileName);
    try {
        connection.Open();
    } catch (...) {
        Log(CurrentErrorText());
    }
    std::unique_lock lock(mutex);
    started = true;
    finished.notify_all();
    for (;;) {
        wake.wait(lock, [&] { return stopping || (!held && !queue.empty()); });
        if (queue.empty()) return;  // stopping, nothing left
        std::vector<TOperation*> batch(queue.begin(), queue.end());
        queue.clear();
        lock.unlock();
        RunBatch(connection, batch);
        for (TOperation* operation : batch)
            for (const std::string& entry : operation->outcome.entries) Log(entry);
        lock.lock();
        for (TOperation* operation : batch) operation->done = true;
        finished.notify_all();
    }
}

void TDoorlockRecordManager::TImpl::RunBatch(TRecordStoreConnection& connection,
                                             const std::vector<TOperation*>& batch) {
    bool inTransaction = false;
    std::string beginError;
    // Set when the transaction is gone (SQLite rolls back by itself after some errors, or
    // the commit failed): nothing of the batch is stored.
    std::string lostError;
    bool commitFailed = false;
    for (TOperation* operation : batch) {
        TOutcome& outcome = operation->outcome;
        try {
            connection.Open();  // again, when it failed before
            if (!beginError.empty()) throw TRecordStoreError(beginError);
            if (!inTransaction) {
                try {
                    connection.Execute(QStringLiteral("begin immediate"));
                } catch (...) {
                    // A lock held elsewhere past the busy timeout: the whole batch fails
                    // with it instead of waiting once more for every operation.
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
    if (!inTransaction) return;
    if (lostError.empty()) {
        try {
            connection.Execute(QStringLiteral("commit"));
            return;
        } catch (...) {
            lostError = CurrentErrorText();
            commitFailed = true;
        }
    }
    try {
        connection.Execute(QStringLiteral("rollback"));
    } catch (...) {
        // SQLite has rolled back already.
    }
    if (batch.size() == 1) {
        if (commitFailed) batch.front()->outcome = FailedOutcome(lostError);
        return;
    }
    // Run each operation again on its own, so that each gets its own result and error.
    for (TOperation* operation : batch) {
        operation->outcome = TOutcome{};
        RunBatch(connection, {operation});
    }
}

TDoorlockRecordManager::TDoorlockRecordManager(std::string dbFileName, TLogFile* log)
    : dbFileName_(std::move(dbFileName)), impl_(std::make_unique<TImpl>(dbFileName_, log)) {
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
    impl_->Perform([&](TRecordStoreConnection& connection, TOutcome&) {
        QSqlQuery query = connection.NewQuery();
        TRecordStoreConnection::Prepare(
            query, QStringLiteral("insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, "
                                  "CardType, LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, "
                                  "GuestName, OpratingTime)\n"
                                  " Values(:RegisterId, :CardNo, :RoomNo, :CardType, "
                                  ":LastCheckInTime, :CheckInTime, :CheckOutTime, :IsCopy, "
                                  ":GuestName, :OpratingTime)"));
        query.bindValue(QStringLiteral(":RegisterId"), CodePageToQString(RegisterId));
        query.bindValue(QStringLiteral(":CardNo"), CodePageToQString(CardNo));
        query.bindValue(QStringLiteral(":RoomNo"), CodePageToQString(RoomNo));
        query.bindValue(QStringLiteral(":CardType"), QVariant(static_cast<int>(CardType)));
        query.bindValue(QStringLiteral(":LastCheckInTime"), DateTimeToStoreText(LastCheckInTime));
        query.bindValue(QStringLiteral(":CheckInTime"), DateTimeToStoreText(CheckInTime));
        query.bindValue(QStringLiteral(":CheckOutTime"), DateTimeToStoreText(CheckOutTime));
        query.bindValue(QStringLiteral(":IsCopy"), QVariant(IsCopy));
        query.bindValue(QStringLiteral(":GuestName"), CodePageToQString(GuestName));
        query.bindValue(QStringLiteral(":OpratingTime"), DateTimeToStoreText(OpratingTime));
        TRecordStoreConnection::Run(query);
        query.finish();
    });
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
    try {
        TRecordStoreConnection::Create(dbFileName, RecordStoreSchema);
        return true;
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    }
}
