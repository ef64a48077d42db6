#pragma once
// The fixture of the record store's tests: a store on Client.mdb in a fresh folder, or in a
// fresh database of the test PostgreSQL server, with the outside world of a
// TFaultyRecordStoreEnv, logging into test.LOG in the folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CodePageUnit.h"
#include "DateTimeUnit.h"
#include "DoorlockRecordManagerUnit.h"
#include "FaultyRecordStoreEnv.h"
#include "LogEntries.h"
#include "LogFileUnit.h"
#include "RecordSpoolUnit.h"
#include "RecordStoreMaintenanceUnit.h"
#include "RecordStoreTestSupport.h"
#include "TempFolder.h"
#include "TestPostgreSql.h"

namespace vorsk::recordstore_test {

using vorsk::test::LogEntries;
using vorsk::test::TTestDatabase;

inline TDateTime Time(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    return EncodeDateTime({year, month, day, hour, minute, second, ms});
}

// The store's operations in the shapes the tests use: a room's start as a time (0 when none
// is known or the store cannot be read), a room's start alone, and an issue record alone,
// its values in the column order of T_IssueCardRecord.
inline TDateTime GetLastCheckInTime(TDoorlockRecordManager& store, const std::string& roomNo) {
    return store.LookUpLastCheckInTime(roomNo).Time;
}
inline void UpdateLastCheckInTime(TDoorlockRecordManager& store, const std::string& roomNo,
                                  TDateTime time) {
    store.RecordIssue(TRoomStart{roomNo, time}, std::nullopt);
}
inline void AddIssueCardRecord(TDoorlockRecordManager& store, std::string registerId,
                               std::string cardNo, std::string roomNo, int32_t cardType,
                               TDateTime lastCheckInTime, TDateTime checkInTime,
                               TDateTime checkOutTime, bool isCopy, std::string guestName,
                               TDateTime opratingTime) {
    store.RecordIssue(std::nullopt,
                      TIssueCardRecord{std::move(registerId), std::move(cardNo), std::move(roomNo),
                                       cardType, lastCheckInTime, checkInTime, checkOutTime, isCopy,
                                       std::move(guestName), opratingTime});
}

enum class TEngine { SQLite, PostgreSQL };

// A store on Client.mdb in a fresh folder, or in a fresh database of the test PostgreSQL
// server, logging into test.LOG in the folder.
class RecordStoreFixture : public testing::Test {
protected:
    virtual TEngine Engine() const = 0;
    bool OnPostgreSql() const { return Engine() == TEngine::PostgreSQL; }
    void SetUp() override {
        if (OnPostgreSql()) {
            database_ = std::make_unique<TTestDatabase>();
            ASSERT_TRUE(database_->Available()) << vorsk::test::NoServer;
        }
    }
    TRecordStoreLocation Location() const {
        TRecordStoreLocation location = RecordStoreLocationIn(folder_.Folder());
        if (!OnPostgreSql()) return location;
        location.Kind = TRecordStoreKind::PostgreSQL;
        location.Host = database_->Host();
        location.Database = database_->Name();
        location.User = "vorsk";
        return location;
    }
    void CreateFile() {
        const TMaintenanceResult created = CreateRecordStore(Location());
        ASSERT_TRUE(created.Ok) << created.Error;
    }
    void OpenStore() {
        store_.reset();
        store_ = std::make_unique<TDoorlockRecordManager>(Location(), &log_, env_);
    }
    void CreateAndOpen() {
        CreateFile();
        OpenStore();
    }
    std::vector<std::string> Entries() const { return LogEntries(ReadBytes(log_.FileName())); }
    TRows Rows(const std::string& sql) const {
        return OnPostgreSql() ? database_->Query(sql) : SqlRows(file_, sql);
    }
    void Execute(const std::vector<std::string>& statements) const {
        for (const std::string& sql : statements) Rows(sql);
    }
    // Rows in the order they were added (none is updated in the cases that add several).
    std::string InsertionOrder() const { return OnPostgreSql() ? "ctid" : "rowid"; }
    std::string UniqueError() const {
        return OnPostgreSql() ? "duplicate key value violates unique constraint"
                              : "UNIQUE constraint failed: T_Room.RoomNo";
    }
    // Asks for the operations from threads of their own, one after the other, while the
    // store is held, so they run as one batch in this order.
    void RunAsOneBatch(const std::vector<std::function<void()>>& operations) {
        env_.Hold();
        std::vector<std::thread> callers;
        for (const auto& operation : operations) {
            callers.emplace_back(operation);
            EXPECT_TRUE(env_.WaitForQueued(static_cast<int>(callers.size())));
        }
        env_.Release();
        for (std::thread& caller : callers) caller.join();
    }
    TRows Rooms() const {
        return Rows("select RoomNo, LastCheckInTime from T_Room order by " + InsertionOrder());
    }
    // The store gone (the database dropped, the file removed), and back with its tables.
    void MakeUnavailable() {
        if (OnPostgreSql())
            database_->Drop();
        else
            std::filesystem::remove(file_);
    }
    void MakeAvailable() {
        if (OnPostgreSql()) database_->Create();
        CreateFile();
    }

    vorsk::recordstore_test::TFaultyRecordStoreEnv env_;
    TTempFolder folder_;
    const std::string file_ = folder_.File("Client.mdb");
    TLogFile log_{folder_.File("test.LOG")};
    std::unique_ptr<TTestDatabase> database_;
    std::unique_ptr<TDoorlockRecordManager> store_;
};

// The cases that only SQLite files have.
class RecordStoreTest : public RecordStoreFixture {
protected:
    TEngine Engine() const override { return TEngine::SQLite; }
};

// The cases of both engines.
class RecordStoreEngineTest : public RecordStoreFixture,
                              public testing::WithParamInterface<TEngine> {
protected:
    TEngine Engine() const override { return GetParam(); }
};

// The cases of PostgreSQL only: reconnection, the spool, the creation of the tables.
class PostgreSqlStoreTest : public RecordStoreFixture {
protected:
    TEngine Engine() const override { return TEngine::PostgreSQL; }
};

}  // namespace vorsk::recordstore_test
