// The door lock record store on real SQLite files in a temporary folder and in databases of
// the test PostgreSQL server: what each operation stores and logs, keys and times as they
// come, a missing or unusable file or database, batches of simultaneous operations, a second
// reader of the file, the creation of a new store, and on PostgreSQL the spool of issue
// records that could not be written.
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
#include "LogFileUnit.h"
#include "PoliceTestSupport.h"
#include "RecordSpoolUnit.h"
#include "RecordStoreTestSupport.h"
#include "TempFolder.h"
#include "TestPostgreSql.h"

namespace {

using doorlock_test::ExecuteSql;
using doorlock_test::SqlRows;
using doorlock_test::TRows;
using police_test::LogEntries;
using vorsk::postgresql::TTestDatabase;

TDateTime Time(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    return EncodeDateTime({year, month, day, hour, minute, second, ms});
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
            ASSERT_TRUE(database_->Available()) << vorsk::postgresql::NoServer;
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
        std::string error;
        ASSERT_TRUE(CreateRecordStore(Location(), error)) << error;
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

    recordstore_test::TFaultyRecordStoreEnv env_;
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

INSTANTIATE_TEST_SUITE_P(Engines, RecordStoreEngineTest,
                         testing::Values(TEngine::SQLite, TEngine::PostgreSQL),
                         [](const testing::TestParamInfo<TEngine>& info) {
                             return info.param == TEngine::SQLite ? "SQLite" : "PostgreSQL";
                         });

// The cases of PostgreSQL only: reconnection, the spool, the creation of the tables.
class PostgreSqlStoreTest : public RecordStoreFixture {
protected:
    TEngine Engine() const override { return TEngine::PostgreSQL; }
};

// Start-up creates the store before the application object; Qt must still take the creating
// thread for the main one, or it warns and runs the windows on a thread it thinks foreign
// (each test runs in a process of its own under ctest).
std::vector<std::string> QtMessages;

TEST_F(RecordStoreTest, TheCreatingThreadStaysQtsMainThread) {
    OpenStore();
    store_->GetLastCheckInTime("000101");
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            QtMessages.push_back(text.toStdString());
        });
    {
        int argc = 1;
        char name[] = "recordstore_test";
        char* argv[] = {name, nullptr};
        QCoreApplication application(argc, argv);
    }
    qInstallMessageHandler(previous);
    EXPECT_EQ(QtMessages, std::vector<std::string>{});
}

TEST_P(RecordStoreEngineTest, UnknownRoomAndEmptyTimesGiveZero) {
    CreateFile();
    Execute({"insert into T_Room values ('000101', NULL)"});
    // A time column of PostgreSQL holds no empty text.
    if (!OnPostgreSql()) Execute({"insert into T_Room values ('000102', '')"});
    OpenStore();
    for (const char* key : {"000199", "000101", "000102", ""}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(store_->GetLastCheckInTime(key), 0.0);
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{});
}

TEST_P(RecordStoreEngineTest, UpdateAddsAMissingRoomAndChangesAnExistingOne) {
    CreateAndOpen();
    store_->UpdateLastCheckInTime("000101", Time(2024, 3, 1, 13, 50, 0));
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-01 13:50:00.000"}}));
    EXPECT_EQ(Entries(), std::vector<std::string>{"新建房间000101"});

    store_->UpdateLastCheckInTime("000101", Time(2024, 3, 5, 9, 0, 0, 250));
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-05 09:00:00.250"}}));
    EXPECT_EQ(store_->GetLastCheckInTime("000101"), Time(2024, 3, 5, 9, 0, 0, 250));
    EXPECT_EQ(Entries(), std::vector<std::string>{"新建房间000101"});
}

TEST_P(RecordStoreEngineTest, TimesRoundTripToTheMillisecond) {
    struct TCase {
        TDateTime time;
        const char* stored;
    };
    const TCase cases[] = {
        {Time(2024, 3, 1, 13, 50, 0), "2024-03-01 13:50:00.000"},
        {Time(2024, 2, 29, 23, 59, 59, 999), "2024-02-29 23:59:59.999"},
        {Time(1999, 12, 31, 0, 0, 0, 1), "1999-12-31 00:00:00.001"},
        {Time(2100, 1, 1, 12, 34, 56, 789), "2100-01-01 12:34:56.789"},
        // The start of a card as the handler computes it: 14:00 moved earlier by 10 minutes.
        {IncMinute(Time(2024, 3, 1, 14, 0, 0), -10), "2024-03-01 13:50:00.000"},
        {IncMinute(Time(2024, 3, 1, 14, 0, 0, 7), -1441), "2024-02-29 13:59:00.007"},
    };
    CreateAndOpen();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.stored);
        store_->UpdateLastCheckInTime("000101", c.time);
        EXPECT_EQ(Rooms(), (TRows{{"000101", c.stored}}));
        const TDateTimeParts expected = DecodeDateTime(c.time);
        const TDateTimeParts read = DecodeDateTime(store_->GetLastCheckInTime("000101"));
        EXPECT_EQ(std::vector<int>({read.Year, read.Month, read.Day, read.Hour, read.Minute,
                                    read.Second, read.Millisecond}),
                  std::vector<int>({expected.Year, expected.Month, expected.Day, expected.Hour,
                                    expected.Minute, expected.Second, expected.Millisecond}));
    }
}

// Times written by hand into the file (a sqlite3 shell, another tool) are read in the forms
// ISO 8601 allows; a text that is no time is logged and counts as no time.
TEST_F(RecordStoreTest, TimesWrittenByOtherToolsAreReadOrLogged) {
    struct TCase {
        const char* stored;
        TDateTime read;
    };
    const TCase cases[] = {
        {"2024-03-01 13:50:00", Time(2024, 3, 1, 13, 50, 0)},
        {"2024-03-01T13:50:00.5", Time(2024, 3, 1, 13, 50, 0, 500)},
        {"2024-02-30 13:50:00.000", 0},
        {"yesterday", 0},
    };
    CreateAndOpen();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.stored);
        ExecuteSql(file_, {"delete from T_Room",
                           std::string("insert into T_Room values ('1', '") + c.stored + "')"});
        const size_t before = Entries().size();
        EXPECT_EQ(store_->GetLastCheckInTime("1"), c.read);
        const std::vector<std::string> entries = Entries();
        if (c.read != 0) {
            EXPECT_EQ(entries.size(), before);
        } else {
            ASSERT_EQ(entries.size(), before + 1);
            EXPECT_NE(entries.back().find(c.stored), std::string::npos) << entries.back();
        }
    }
}

// Keys reach the database as bound values: quotes and SQL in a key are just characters.
TEST_P(RecordStoreEngineTest, KeysAreStoredAndFoundAsTheyAre) {
    const std::vector<std::string> keys = {
        "00'0101", "0\"1", "x' or '1'='1", "1'; drop table T_Room; --", Cp("东楼0101"), "",
    };
    CreateAndOpen();
    for (size_t i = 0; i < keys.size(); ++i)
        store_->UpdateLastCheckInTime(keys[i], Time(2024, 3, 1, 10, static_cast<int>(i), 0));
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(CodePageToUtf8(keys[i]));
        EXPECT_EQ(store_->GetLastCheckInTime(keys[i]),
                  Time(2024, 3, 1, 10, static_cast<int>(i), 0));
    }
    const TRows rooms = Rooms();
    ASSERT_EQ(rooms.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(rooms[i][0], CodePageToUtf8(keys[i]));
    EXPECT_EQ(Entries().size(), keys.size());
    EXPECT_EQ(Entries().front(), "新建房间00'0101");
}

// A file made elsewhere, whose T_Room allows several rows for one key.
TEST_F(RecordStoreTest, SeveralRowsForOneKey) {
    ExecuteSql(file_, {"create table T_Room (RoomNo text, LastCheckInTime text)",
                       "create table T_IssueCardRecord (RegisterId text, CardNo text, RoomNo text, "
                       "CardType integer, LastCheckInTime text, CheckInTime text, CheckOutTime "
                       "text, IsCopy integer, GuestName text, OpratingTime text)",
                       "insert into T_Room values ('000101', '2024-01-01 08:00:00.000')",
                       "insert into T_Room values ('000101', '2024-02-02 09:00:00.000')"});
    OpenStore();
    EXPECT_EQ(store_->GetLastCheckInTime("000101"), Time(2024, 1, 1, 8, 0, 0));
    store_->UpdateLastCheckInTime("000101", Time(2024, 3, 3, 10, 0, 0));
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-03 10:00:00.000"},
                              {"000101", "2024-03-03 10:00:00.000"}}));
    EXPECT_EQ(Entries(), std::vector<std::string>{});
}

TEST_P(RecordStoreEngineTest, NewRoomEntryOnlyAfterASuccessfulInsert) {
    CreateAndOpen();
    store_->AddRoom("000101", Time(2024, 3, 1, 13, 50, 0));
    store_->AddRoom("000101", Time(2024, 3, 2, 13, 50, 0));  // RoomNo is unique
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-01 13:50:00.000"}}));
    const std::vector<std::string> entries = Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], "新建房间000101");
    EXPECT_NE(entries[1].find(UniqueError()), std::string::npos) << entries[1];
}

// T_Room as a view that takes inserts but refuses updates: the update fails, so nothing
// is added, although an insert would have worked.
TEST_F(RecordStoreTest, FailedUpdateAddsNothing) {
    ExecuteSql(file_, {"create table Rooms (RoomNo text, LastCheckInTime text)",
                       "create view T_Room as select RoomNo, LastCheckInTime from Rooms",
                       "create trigger AddToRooms instead of insert on T_Room begin insert into "
                       "Rooms values (new.RoomNo, new.LastCheckInTime); end",
                       "create table T_IssueCardRecord (RegisterId text, CardNo text, RoomNo text, "
                       "CardType integer, LastCheckInTime text, CheckInTime text, CheckOutTime "
                       "text, IsCopy integer, GuestName text, OpratingTime text)"});
    OpenStore();
    store_->UpdateLastCheckInTime("000101", Time(2024, 3, 1, 13, 50, 0));
    EXPECT_EQ(Rows("select * from Rooms"), TRows{});
    std::vector<std::string> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("cannot modify T_Room"), std::string::npos) << entries[0];

    store_->AddRoom("000102", Time(2024, 3, 1, 13, 50, 0));
    EXPECT_EQ(Rows("select * from Rooms"), (TRows{{"000102", "2024-03-01 13:50:00.000"}}));
    EXPECT_EQ(Entries().back(), "新建房间000102");
}

TEST_P(RecordStoreEngineTest, IssueRecordsKeepEveryValue) {
    CreateAndOpen();
    store_->AddIssueCardRecord("", "-9223372036854775808", Cp("东楼0101"), 1,
                               Time(2024, 3, 1, 13, 50, 0), Time(2024, 3, 1, 14, 0, 0),
                               Time(2024, 3, 3, 12, 30, 0), true, "Test",
                               Time(2024, 3, 1, 14, 5, 9, 321));
    store_->AddIssueCardRecord("R-17", "123", "000101", 1, Time(2024, 3, 1, 13, 50, 0),
                               Time(2024, 3, 1, 14, 0, 0), Time(2024, 3, 3, 12, 30, 0), false,
                               Cp("张三"), Time(2024, 3, 1, 14, 6, 0));
    // Each value with the type the engine keeps it as.
    const auto type = [&](const char* column) {
        return OnPostgreSql() ? std::string("pg_typeof(") + column + ")::text"
                              : std::string("typeof(") + column + ")";
    };
    const std::string flagType = OnPostgreSql() ? "boolean" : "integer";
    EXPECT_EQ(
        Rows("select RegisterId, " + type("RegisterId") + ", CardNo, " + type("CardNo") +
             ", RoomNo, CardType, " + type("CardType") +
             ", LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, " + type("IsCopy") +
             ", GuestName, OpratingTime from T_IssueCardRecord order by " + InsertionOrder()),
        (TRows{{"", "text", "-9223372036854775808", "text", "东楼0101", "1", "integer",
                "2024-03-01 13:50:00.000", "2024-03-01 14:00:00.000", "2024-03-03 12:30:00.000",
                "1", flagType, "Test", "2024-03-01 14:05:09.321"},
               {"R-17", "text", "123", "text", "000101", "1", "integer", "2024-03-01 13:50:00.000",
                "2024-03-01 14:00:00.000", "2024-03-03 12:30:00.000", "0", flagType, "张三",
                "2024-03-01 14:06:00.000"}}));
    EXPECT_EQ(Rooms(), TRows{});
    EXPECT_EQ(Entries(), std::vector<std::string>{});
}

// A file that is missing or unusable at start: one entry then, and one for a read that
// follows; what the writes leave waits in the spool, the file left as it was. Once a store is
// put in place, the same store object delivers the spool before its next operation.
TEST_F(RecordStoreTest, MissingOrUnusableFileAtStartThenAStorePutInPlace) {
    struct TCase {
        const char* name;
        std::optional<std::string> bytes;  // none: no file
        const char* error;                 // part of the error entries
    };
    const TCase cases[] = {
        {"Missing", std::nullopt, "unable to open database file"},
        {"NotADatabase", std::string(4096, 'x'), "file is not a database"},
        {"Empty", std::string(), "T_Room"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file_);
        std::filesystem::remove(log_.FileName());
        std::filesystem::remove(Location().SpoolFileName);
        if (c.bytes) WriteBytes(file_, *c.bytes);
        OpenStore();
        ASSERT_EQ(Entries().size(), 1u);
        EXPECT_NE(Entries()[0].find(c.error), std::string::npos) << Entries()[0];

        const TDateTime t = Time(2024, 3, 1, 13, 50, 0), later = Time(2024, 3, 2, 9, 0, 0);
        EXPECT_EQ(store_->GetLastCheckInTime("000101"), 0.0);
        ASSERT_EQ(Entries().size(), 2u);
        EXPECT_NE(Entries()[1].find(c.error), std::string::npos) << Entries()[1];
        store_->UpdateLastCheckInTime("000101", t);
        store_->AddIssueCardRecord("1", "2", "000101", 1, t, t, t, false, "Test", t);
        store_->AddRoom("000102", later);
        const TSpoolContents spooled = TRecordSpool(Location().SpoolFileName).Read();
        ASSERT_EQ(spooled.Entries.size(), 3u);
        EXPECT_TRUE(spooled.Entries[0].IsRoomStart);
        EXPECT_FALSE(spooled.Entries[1].IsRoomStart);
        // A copy of the room meanwhile starts at the start that waits in the spool.
        EXPECT_EQ(store_->GetLastCheckInTime("000101"), t);
        EXPECT_EQ(std::filesystem::exists(file_), c.bytes.has_value());
        if (c.bytes) {
            EXPECT_EQ(ReadBytes(file_), *c.bytes);
        }
        EXPECT_FALSE(std::filesystem::exists(file_ + "-wal"));

        std::filesystem::remove(file_);
        CreateFile();
        store_->UpdateLastCheckInTime("000101", later);
        EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-02 09:00:00.000"},
                                  {"000102", "2024-03-02 09:00:00.000"}}));
        EXPECT_EQ(Rows("select RegisterId, CardNo from T_IssueCardRecord"), (TRows{{"1", "2"}}));
        EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
        const std::vector<std::string> entries = Entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_NE(entries.back().find("added 1 issue records (0 were there already) and 2 room "
                                      "starts"),
                  std::string::npos)
            << entries.back();
        store_.reset();
    }
}

// Operations asked for while the owner thread is busy run together: in the order they were
// asked for, each seeing the ones before it, and a failing one fails alone.
TEST_P(RecordStoreEngineTest, ABatchKeepsOrderAndAFailingOperationFailsAlone) {
    CreateAndOpen();
    const TDateTime t1 = Time(2024, 3, 1, 10, 0, 0), t2 = Time(2024, 3, 2, 10, 0, 0),
                    t3 = Time(2024, 3, 3, 10, 0, 0);
    TDateTime read = -1;
    RunAsOneBatch({
        [&] { store_->AddRoom("A", t1); },
        [&] { store_->AddRoom("A", t2); },  // a second row for A: refused
        [&] { store_->UpdateLastCheckInTime("B", t3); },
        [&] { read = store_->GetLastCheckInTime("A"); },
        [&] { store_->AddIssueCardRecord("1", "7", "B", 1, t3, t3, t3, false, "Test", t3); },
    });

    EXPECT_EQ(read, t1);
    EXPECT_EQ(Rooms(), (TRows{{"A", "2024-03-01 10:00:00.000"}, {"B", "2024-03-03 10:00:00.000"}}));
    EXPECT_EQ(Rows("select CardNo from T_IssueCardRecord"), TRows{{"7"}});
    const std::vector<std::string> entries = Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], "新建房间A");
    EXPECT_NE(entries[1].find(UniqueError()), std::string::npos) << entries[1];
    EXPECT_EQ(entries[2], "新建房间B");
}

// A statement that makes SQLite roll back the whole transaction (here a trigger of the file)
// takes the batch's other operations with it: they run again, each on its own.
TEST_F(RecordStoreTest, AnOperationThatEndsTheTransactionCostsTheOthersNothing) {
    CreateFile();
    ExecuteSql(file_, {"create trigger Refuse before insert on T_IssueCardRecord when "
                       "new.GuestName = 'Refused' begin select raise(rollback, 'refused by "
                       "the trigger'); end"});
    OpenStore();
    const TDateTime t = Time(2024, 3, 1, 10, 0, 0);
    RunAsOneBatch({
        [&] { store_->AddRoom("A", t); },
        [&] { store_->AddIssueCardRecord("1", "7", "A", 1, t, t, t, false, "Refused", t); },
        [&] { store_->AddRoom("B", t); },
        [&] { store_->AddIssueCardRecord("2", "8", "B", 1, t, t, t, false, "Test", t); },
    });
    EXPECT_EQ(Rooms(), (TRows{{"A", "2024-03-01 10:00:00.000"}, {"B", "2024-03-01 10:00:00.000"}}));
    EXPECT_EQ(Rows("select RegisterId from T_IssueCardRecord"), TRows{{"2"}});
    const std::vector<std::string> entries = Entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], "新建房间A");
    EXPECT_NE(entries[1].find("refused by the trigger"), std::string::npos) << entries[1];
    EXPECT_EQ(entries[2], "新建房间B");
}

TEST_P(RecordStoreEngineTest, ManyThreadsAtOnce) {
    constexpr int Threads = 8, RoomsPerThread = 20;
    CreateAndOpen();
    std::vector<std::thread> threads;
    std::vector<int> wrong(Threads, 0);
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < RoomsPerThread; ++r) {
                const std::string key = std::to_string(t) + "-" + std::to_string(r);
                const TDateTime time = Time(2024, 3, 1 + t, 10, r, 0);
                store_->UpdateLastCheckInTime(key, time);
                if (store_->GetLastCheckInTime(key) != time) ++wrong[t];
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(Threads, 0));
    EXPECT_EQ(Rows("select count(*) from T_Room"),
              TRows{{std::to_string(Threads * RoomsPerThread)}});
    EXPECT_EQ(Entries().size(), static_cast<size_t>(Threads * RoomsPerThread));
}

// A report or a sqlite3 shell in the middle of reading the file does not hold up the store.
TEST_F(RecordStoreTest, AReaderOfTheFileDoesNotBlockWrites) {
    CreateAndOpen();
    store_->AddRoom("000101", Time(2024, 3, 1, 10, 0, 0));
    EXPECT_EQ(Rows("pragma journal_mode"), TRows{{"wal"}});

    const QString name = QStringLiteral("Reader");
    {
        QSqlDatabase reader = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        reader.setDatabaseName(QString::fromStdString(file_));
        ASSERT_TRUE(reader.open());
        QSqlQuery query(reader);
        ASSERT_TRUE(query.exec(QStringLiteral("begin")));
        ASSERT_TRUE(query.exec(QStringLiteral("select count(*) from T_Room")));
        ASSERT_TRUE(query.next());  // the read transaction holds its snapshot

        store_->UpdateLastCheckInTime("000101", Time(2024, 3, 2, 10, 0, 0));
        store_->AddRoom("000102", Time(2024, 3, 2, 10, 0, 0));
        EXPECT_EQ(query.value(0).toInt(), 1);
        query.finish();
        ASSERT_TRUE(query.exec(QStringLiteral("commit")));
        reader.close();
    }
    QSqlDatabase::removeDatabase(name);
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-02 10:00:00.000"},
                              {"000102", "2024-03-02 10:00:00.000"}}));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"新建房间000101", "新建房间000102"}));
}

TEST_F(RecordStoreTest, CreateRecordStoreMakesBothTablesAndRefusesAnExistingFile) {
    CreateFile();
    struct stat status {};
    ASSERT_EQ(stat(file_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(Rows("select name from pragma_table_info('T_Room')"),
              (TRows{{"RoomNo"}, {"LastCheckInTime"}}));
    EXPECT_EQ(Rows("select name from pragma_table_info('T_IssueCardRecord')"),
              (TRows{{"RegisterId"},
                     {"CardNo"},
                     {"RoomNo"},
                     {"CardType"},
                     {"LastCheckInTime"},
                     {"CheckInTime"},
                     {"CheckOutTime"},
                     {"IsCopy"},
                     {"GuestName"},
                     {"OpratingTime"}}));
    EXPECT_EQ(Rows("select \"unique\" from pragma_index_list('T_Room')"), TRows{{"1"}});

    const std::string before = ReadBytes(file_);
    std::string error;
    EXPECT_FALSE(CreateRecordStore(file_, error));
    EXPECT_NE(error.find(file_ + " exists already"), std::string::npos) << error;
    EXPECT_EQ(ReadBytes(file_), before);

    const std::string elsewhere = folder_.File("Missing/Client.mdb");
    error.clear();
    EXPECT_FALSE(CreateRecordStore(elsewhere, error));
    EXPECT_NE(error.find(elsewhere), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

TEST_F(PostgreSqlStoreTest, CreateMakesBothTablesAndRefusesExistingOnes) {
    EXPECT_NE(ProbeRecordStore(Location()).find("T_Room and T_IssueCardRecord are missing"),
              std::string::npos);
    CreateFile();
    EXPECT_EQ(ProbeRecordStore(Location()), "");
    EXPECT_EQ(Rows("select column_name, data_type from information_schema.columns where "
                   "table_name = 't_issuecardrecord' order by ordinal_position"),
              (TRows{{"registerid", "text"},
                     {"cardno", "text"},
                     {"roomno", "text"},
                     {"cardtype", "integer"},
                     {"lastcheckintime", "timestamp without time zone"},
                     {"checkintime", "timestamp without time zone"},
                     {"checkouttime", "timestamp without time zone"},
                     {"iscopy", "boolean"},
                     {"guestname", "text"},
                     {"opratingtime", "timestamp without time zone"}}));
    Execute({"insert into T_Room values ('000101', '2024-03-01 10:00:00')"});
    std::string error;
    EXPECT_FALSE(CreateRecordStore(Location(), error));
    EXPECT_NE(error.find("exists already"), std::string::npos) << error;
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-01 10:00:00.000"}}));
}

// A database that cannot be reached at start: one entry then and one for every operation;
// the issue records wait in the spool, also those asked for while it holds records, and
// once the database is there the next operation delivers them, in order, before its own.
TEST_F(PostgreSqlStoreTest, UnreachableStoreSpoolsRecordsAndDeliversThemInOrderOnceBack) {
    database_->Drop();
    OpenStore();
    ASSERT_EQ(Entries().size(), 1u);
    EXPECT_NE(Entries()[0].find(database_->Name()), std::string::npos) << Entries()[0];

    const TDateTime t = Time(2024, 3, 1, 13, 50, 0);
    EXPECT_EQ(store_->GetLastCheckInTime("000101"), 0.0);
    store_->UpdateLastCheckInTime("000101", t);
    for (int i = 1; i <= 3; ++i)
        store_->AddIssueCardRecord("R" + std::to_string(i), std::to_string(i), "000101", 1, t, t, t,
                                   false, "Test", Time(2024, 3, 1, 14, 0, i));
    const std::string spool = Location().SpoolFileName;
    struct stat status {};
    ASSERT_EQ(stat(spool.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // One entry for each operation, the room's new start and each record saying it is
    // spooled (the first with the error, the later ones behind it without trying the store),
    // and one for the first delivery that failed.
    std::vector<std::string> entries = Entries();
    ASSERT_EQ(entries.size(), 7u);
    int spooled = 0, behind = 0, notDelivered = 0;
    for (const std::string& entry : entries) {
        if (entry.find("is kept in the spool " + spool) != std::string::npos) ++spooled;
        if (entry.find("behind the entries waiting there") != std::string::npos)
            ++behind;
        else
            EXPECT_NE(entry.find(database_->Name()), std::string::npos) << entry;
        if (entry.find("are not delivered yet") != std::string::npos) ++notDelivered;
    }
    EXPECT_EQ(spooled, 4);
    EXPECT_EQ(behind, 3);
    EXPECT_EQ(notDelivered, 1);
    database_->Create();
    CreateFile();
    store_->AddIssueCardRecord("R4", "4", "000101", 1, t, t, t, true, "Test",
                               Time(2024, 3, 1, 14, 0, 4));
    EXPECT_EQ(Rows("select RegisterId from T_IssueCardRecord order by " + InsertionOrder()),
              (TRows{{"R1"}, {"R2"}, {"R3"}, {"R4"}}));
    EXPECT_FALSE(std::filesystem::exists(spool));
    entries = Entries();
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_NE(entries[7].find("Delivered the spool " + spool),
              std::string::npos)
        << entries[7];
    EXPECT_NE(entries[7].find("added 3 issue records (0 were there already) and 1 room starts"),
              std::string::npos)
        << entries[7];

    store_->UpdateLastCheckInTime("000101", t);
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-01 13:50:00.000"}}));
}

// A spooled record the database refuses for its values (here a check a DBA added) would be
// refused at every delivery: it goes to the rejected file, said so in the log, and the
// records around it are delivered in order; later records are written as usual.
TEST_F(PostgreSqlStoreTest, ARefusedSpooledRecordIsSetAsideAndTheOthersAreDelivered) {
    database_->Drop();
    OpenStore();
    const TDateTime t = Time(2024, 3, 1, 13, 50, 0);
    for (const char* name : {"First", "Refused", "Third"})
        store_->AddIssueCardRecord(std::string("R") + name, "1", "000101", 1, t, t, t, false, name,
                                   Time(2024, 3, 1, 14, 0, 0));
    database_->Create();
    CreateFile();
    Execute({"alter table T_IssueCardRecord add constraint no_refused check (GuestName <> "
             "'Refused')"});
    const std::size_t entriesBefore = Entries().size();

    store_->AddIssueCardRecord("RFourth", "4", "000101", 1, t, t, t, false, "Fourth", t);
    EXPECT_EQ(Rows("select RegisterId from T_IssueCardRecord order by " + InsertionOrder()),
              (TRows{{"RFirst"}, {"RThird"}, {"RFourth"}}));
    EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
    const TSpoolContents set = TRecordSpool(Location().RejectedFileName).Read();
    ASSERT_EQ(set.Records.size(), 1u);
    EXPECT_EQ(set.Records[0].RegisterId, "RRefused");
    EXPECT_EQ(set.Records[0].GuestName, "Refused");
    struct stat status {};
    ASSERT_EQ(stat(Location().RejectedFileName.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    const std::vector<std::string> entries = Entries();
    ASSERT_EQ(entries.size(), entriesBefore + 2);
    EXPECT_NE(entries[entriesBefore].find("(room 000101, card 1, 2024-03-01 14:00:00.000) from "
                                          "the spool " +
                                          Location().SpoolFileName + " is refused by the"),
              std::string::npos)
        << entries[entriesBefore];
    EXPECT_NE(entries[entriesBefore].find("kept in " + Location().RejectedFileName + ": "),
              std::string::npos)
        << entries[entriesBefore];
    EXPECT_NE(entries[entriesBefore].find("no_refused"), std::string::npos)
        << entries[entriesBefore];
    EXPECT_NE(entries[entriesBefore + 1].find("added 2 issue records (0 were there already)"),
              std::string::npos)
        << entries[entriesBefore + 1];

    // A record refused when written goes the same way, and holds nothing up.
    store_->AddIssueCardRecord("RRefusedAgain", "5", "000101", 1, t, t, t, false, "Refused", t);
    store_->AddIssueCardRecord("RSixth", "6", "000101", 1, t, t, t, false, "Sixth", t);
    EXPECT_EQ(Rows("select RegisterId from T_IssueCardRecord order by " + InsertionOrder()),
              (TRows{{"RFirst"}, {"RThird"}, {"RFourth"}, {"RSixth"}}));
    EXPECT_EQ(TRecordSpool(Location().RejectedFileName).Read().Records.size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
}

// PostgreSQL's text holds no NUL character, which a PMS can send as "&#0;": such a text is
// stored with U+FFFD in its place, and neither the record nor those after it are held up.
TEST_F(PostgreSqlStoreTest, ANulCharacterIsStoredAsTheReplacementCharacter) {
    CreateAndOpen();
    const TDateTime t = Time(2024, 3, 1, 13, 50, 0);
    const std::string room("0001\0" "1", 6);
    store_->UpdateLastCheckInTime(room, t);
    EXPECT_EQ(store_->GetLastCheckInTime(room), t);
    store_->AddIssueCardRecord(std::string("R\0" "1", 3), "1", room, 1, t, t, t, false,
                               std::string("a\0b", 3), t);
    store_->AddIssueCardRecord("R2", "2", "000101", 1, t, t, t, false, "Test", t);
    EXPECT_EQ(Rows("select RegisterId, RoomNo, GuestName from T_IssueCardRecord order by " +
                   InsertionOrder()),
              (TRows{{"R\uFFFD1", "0001\uFFFD1", "a\uFFFDb"}, {"R2", "000101", "Test"}}));
    EXPECT_EQ(Rooms(), (TRows{{"0001\uFFFD1", "2024-03-01 13:50:00.000"}}));
    EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
}

// A "server" on 127.0.0.1 that takes connections and never says a word, as a host whose
// PostgreSQL hangs: a connection attempt runs into its time-out. Counts the attempts.
class TSilentServer {
public:
    TSilentServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no listener";
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd ready{listener_, POLLIN, 0};
                if (::poll(&ready, 1, 50) != 1) continue;
                const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection < 0) continue;
                held_.push_back(connection);
                ++accepted_;
            }
        });
    }
    ~TSilentServer() {
        stop_ = true;
        thread_.join();
        for (int connection : held_) ::close(connection);
        ::close(listener_);
    }
    int Port() const { return port_; }
    int Accepted() const { return accepted_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;  // the server thread's own
    std::thread thread_;
};

// After a connection attempt that ran into its time-out, the operations of the next
// ConnectPauseSeconds fail at once with its error instead of waiting again, each one
// logged; after the pause the next operation connects again.
TEST(RecordStorePauseTest, ATimedOutConnectionPausesTheAttemptsThatFollow) {
    TSilentServer server;
    TTempFolder folder;
    TLogFile log(folder.File("test.LOG"));
    TRecordStoreLocation location = RecordStoreLocationIn(folder.Folder());
    location.Kind = TRecordStoreKind::PostgreSQL;
    location.Host = "127.0.0.1";
    location.Port = server.Port();
    location.Database = "vorsk";
    location.User = "vorsk";
    TDoorlockRecordManager store(location, &log);  // the first attempt runs out its time
    const int attempts = server.Accepted();
    ASSERT_GE(attempts, 1);
    ASSERT_EQ(LogEntries(ReadBytes(log.FileName())).size(), 1u);
    const std::string timedOut = LogEntries(ReadBytes(log.FileName()))[0];

    const auto pauseBegan = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(store.GetLastCheckInTime("000101"), 0.0);
    // Read before the pause could have ended, so that no attempt was due.
    ASSERT_LT(std::chrono::steady_clock::now() - pauseBegan,
              std::chrono::seconds(ConnectPauseSeconds - 1));
    EXPECT_EQ(server.Accepted(), attempts);
    const std::vector<std::string> entries = LogEntries(ReadBytes(log.FileName()));
    ASSERT_EQ(entries.size(), 4u);
    for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i], timedOut);

    std::this_thread::sleep_until(pauseBegan + std::chrono::seconds(ConnectPauseSeconds));
    EXPECT_EQ(store.GetLastCheckInTime("000101"), 0.0);
    EXPECT_GT(server.Accepted(), attempts);
}

// A commit whose acknowledgement is lost (the seam reports it as failed after it was made; on
// SQLite the same as a kill between the delivery's commit and the spool's removal): the
// record is delivered again, the delivery adds it only when it is not there, and says so.
TEST_P(RecordStoreEngineTest, ALostAcknowledgementStoresNoRecordTwice) {
    struct TCase {
        const char* name;
        bool lostOnTheWrite;  // else: lost on the delivery of the spool
    };
    const TCase cases[] = {{"the write", true}, {"the delivery", false}};
    CreateFile();
    const TDateTime t = Time(2024, 3, 1, 13, 50, 0);
    int count = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++count;
        const std::string cardNo = std::to_string(count);
        if (c.lostOnTheWrite) {
            OpenStore();
            env_.loseNextAcknowledgement = true;
            store_->AddIssueCardRecord("R", cardNo, "000101", 1, t, t, t, false, "Test", t);
        } else {
            MakeUnavailable();
            OpenStore();
            store_->AddIssueCardRecord("R", cardNo, "000101", 1, t, t, t, false, "Test", t);
            MakeAvailable();
            // Delivered, but reported lost: the spool is kept and delivered again.
            env_.loseNextAcknowledgement = true;
            EXPECT_EQ(store_->GetLastCheckInTime("000101"), 0.0);
            EXPECT_EQ(
                Rows("select count(*) from T_IssueCardRecord where CardNo = '" + cardNo + "'"),
                TRows{{"1"}});
        }
        EXPECT_TRUE(std::filesystem::exists(Location().SpoolFileName));
        EXPECT_EQ(store_->GetLastCheckInTime("000101"), 0.0);
        EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
        EXPECT_EQ(Rows("select count(*) from T_IssueCardRecord where CardNo = '" + cardNo + "'"),
                  TRows{{"1"}});
        EXPECT_NE(Entries().back().find("added 0 issue records (1 were there already)"),
                  std::string::npos)
            << Entries().back();
        store_.reset();
    }
}

// The disk holding the store full: what a write leaves waits in the spool, and copies use the
// new start meanwhile; with the spool's disk full too, the log entry carries every value of
// what is lost. Once there is room, the spool is delivered and nothing is stored twice.
TEST_F(RecordStoreTest, AFullDiskSpoolsAndAFullSpoolLogsEveryValue) {
    CreateAndOpen();
    const TDateTime t1 = Time(2024, 3, 1, 13, 50, 0), t2 = Time(2024, 3, 2, 8, 0, 0, 5);
    store_->UpdateLastCheckInTime("000101", t1);
    recordstore_test::VfsFaults().diskFull = true;
    store_->RecordIssue(TRoomStart{"000101", t2},
                        TIssueCardRecord{"R1", "7", "000101", 1, t2, t1, t2, false, "Test", t2});
    EXPECT_EQ(Entries().back().find("database or disk is full"), 0u) << Entries().back();
    EXPECT_NE(Entries().back().find("the new start of room 000101 (2024-03-02 08:00:00.005) is "
                                    "kept in the spool"),
              std::string::npos)
        << Entries().back();
    EXPECT_EQ(store_->GetLastCheckInTime("000101"), t2);

    env_.spoolDiskFull = true;
    store_->AddIssueCardRecord("R2", "8", "000102", 1, t1, t1, t2, true, Cp("张三"), t2);
    EXPECT_NE(Entries().back().find(
                  "the issue record (room 000102, card 8, 2024-03-02 08:00:00.005) is lost: "
                  "cannot write the spool " +
                  Location().SpoolFileName + ": No space left on device; enter it by hand: "
                  "T_IssueCardRecord RegisterId=R2 CardNo=8 RoomNo=000102 CardType=1 "
                  "LastCheckInTime=2024-03-01 13:50:00.000 CheckInTime=2024-03-01 "
                  "13:50:00.000 CheckOutTime=2024-03-02 08:00:00.005 IsCopy=1 GuestName=张三"
                  " OpratingTime=2024-03-02 08:00:00.005"),
              std::string::npos)
        << Entries().back();

    recordstore_test::VfsFaults().diskFull = false;
    env_.spoolDiskFull = false;
    store_->GetLastCheckInTime("000101");
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-02 08:00:00.005"}}));
    EXPECT_EQ(Rows("select RegisterId from T_IssueCardRecord"), (TRows{{"R1"}}));
    EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
    EXPECT_EQ(Rows("pragma integrity_check"), (TRows{{"ok"}}));
}

// A file that may only be read: one entry at start; reads work, writes wait in the spool
// until it can be written again.
TEST_F(RecordStoreTest, AReadOnlyFileIsOneEntryAtStartAndItsWritesWaitInTheSpool) {
    CreateFile();
    ExecuteSql(file_, {"insert into T_Room values ('000101', '2024-03-01 13:50:00.000')"});
    recordstore_test::VfsFaults().readOnly = true;
    OpenStore();
    ASSERT_EQ(Entries().size(), 1u);
    EXPECT_EQ(Entries()[0], "The record store file " + file_ +
                                " can only be read: issue records and new room starts go to the "
                                "spool until it can be written");
    EXPECT_EQ(store_->GetLastCheckInTime("000101"), Time(2024, 3, 1, 13, 50, 0));
    store_->UpdateLastCheckInTime("000101", Time(2024, 3, 2, 9, 0, 0));
    EXPECT_NE(Entries().back().find("is kept in the spool"), std::string::npos)
        << Entries().back();
    EXPECT_EQ(store_->GetLastCheckInTime("000101"), Time(2024, 3, 2, 9, 0, 0));

    recordstore_test::VfsFaults().readOnly = false;
    store_->AddRoom("000102", Time(2024, 3, 3, 9, 0, 0));
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-02 09:00:00.000"},
                              {"000102", "2024-03-03 09:00:00.000"}}));
    EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
}

// Another program holding the file's write lock (a sqlite3 shell inside "begin immediate", a
// backup tool): reads go on at once with the kept start; writes wait for the busy timeout,
// then wait in the spool, and are delivered once the lock is gone.
TEST_F(RecordStoreTest, AWriteLockHeldElsewhereHoldsUpOnlyTheWrites) {
    CreateAndOpen();
    store_->UpdateLastCheckInTime("000101", Time(2024, 3, 1, 13, 50, 0));
    const QString name = QStringLiteral("Locker");
    {
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        locker.setDatabaseName(QString::fromStdString(file_));
        ASSERT_TRUE(locker.open());
        QSqlQuery query(locker);
        ASSERT_TRUE(query.exec(QStringLiteral("begin immediate")));
        ASSERT_TRUE(query.exec(QStringLiteral("insert into T_Room values ('X', NULL)")));

        EXPECT_EQ(store_->GetLastCheckInTime("000101"), Time(2024, 3, 1, 13, 50, 0));
        store_->UpdateLastCheckInTime("000101", Time(2024, 3, 2, 9, 0, 0));
        EXPECT_NE(Entries().back().find("database is locked"), std::string::npos)
            << Entries().back();
        EXPECT_NE(Entries().back().find("is kept in the spool"), std::string::npos)
            << Entries().back();
        EXPECT_EQ(store_->GetLastCheckInTime("000101"), Time(2024, 3, 2, 9, 0, 0));
        ASSERT_TRUE(query.exec(QStringLiteral("rollback")));
        locker.close();
    }
    QSqlDatabase::removeDatabase(name);
    store_->GetLastCheckInTime("000101");
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-02 09:00:00.000"}}));
    EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
}

// Client.mdb removed or replaced while the store has it open: noticed before the next batch,
// logged once; the store's -wal goes into the old file, never into the new one; the file
// now at the path is used at once, or, with none, what the writes leave waits in the spool.
TEST_F(RecordStoreTest, TheFileRemovedOrReplacedWhileOpen) {
    struct TCase {
        const char* name;
        const char* replacement;  // "backup", "junk" or "" (removed)
        const char* logged;
    };
    const TCase cases[] = {
        {"Removed", "", "was removed while the program ran"},
        {"ReplacedByABackup", "backup", "was replaced while the program ran"},
        {"ReplacedByAFileThatIsNoDatabase", "junk", "was replaced while the program ran"},
    };
    const TDateTime t1 = Time(2024, 3, 1, 13, 50, 0), t2 = Time(2024, 3, 2, 9, 0, 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& f : {file_, file_ + "-wal", file_ + "-shm", log_.FileName(),
                                     Location().SpoolFileName})
            std::filesystem::remove(f);
        CreateAndOpen();
        store_->UpdateLastCheckInTime("000101", t1);
        const std::string backup = folder_.File("backup.mdb");
        std::filesystem::remove(backup);
        ExecuteSql(file_, {"vacuum into '" + backup + "'"});
        // Written after the backup: in the store's -wal only.
        store_->UpdateLastCheckInTime("000199", t1);
        const std::string replacement = folder_.File("replacement");
        if (std::string(c.replacement) == "backup") std::filesystem::copy_file(backup, replacement);
        if (std::string(c.replacement) == "junk") WriteBytes(replacement, std::string(4096, 'x'));
        if (std::string(c.replacement).empty())
            std::filesystem::remove(file_);
        else
            std::filesystem::rename(replacement, file_);

        store_->UpdateLastCheckInTime("000101", t2);
        EXPECT_EQ(store_->GetLastCheckInTime("000101"), t2);
        const std::vector<std::string> entries = Entries();
        int logged = 0;
        for (const std::string& entry : entries)
            if (entry.find(c.logged) != std::string::npos) ++logged;
        EXPECT_EQ(logged, 1);
        if (std::string(c.replacement) == "backup") {
            // The backup as it was, with the new start, and nothing of the old -wal.
            EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-02 09:00:00.000"}}));
            EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
        } else {
            EXPECT_TRUE(std::filesystem::exists(Location().SpoolFileName));
            std::filesystem::remove(file_);
            CreateFile();  // --create-record-store while the program runs: used at once
            store_->GetLastCheckInTime("000101");
            EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-02 09:00:00.000"}}));
        }
        store_.reset();
        EXPECT_EQ(Rows("pragma integrity_check"), (TRows{{"ok"}}));
    }
}

// Durability before the answer: a commit has synced the -wal, and a spooled entry its
// spool file, before the operation returns.
TEST_F(RecordStoreTest, WritesAreOnTheDiskBeforeTheyReturn) {
    CreateAndOpen();
    store_->UpdateLastCheckInTime("000101", Time(2024, 3, 1, 13, 50, 0));
    const int walSyncs = recordstore_test::VfsFaults().walSyncs;
    store_->UpdateLastCheckInTime("000101", Time(2024, 3, 1, 14, 50, 0));
    EXPECT_GT(recordstore_test::VfsFaults().walSyncs, walSyncs);

    recordstore_test::VfsFaults().diskFull = true;
    store_->UpdateLastCheckInTime("000101", Time(2024, 3, 2, 13, 50, 0));
    ASSERT_TRUE(std::filesystem::exists(Location().SpoolFileName));
    const int spoolSyncs = env_.spoolSyncs;
    store_->UpdateLastCheckInTime("000101", Time(2024, 3, 3, 13, 50, 0));
    recordstore_test::VfsFaults().diskFull = false;
    EXPECT_EQ(TRecordSpool(Location().SpoolFileName).Read().Entries.size(), 2u);
    EXPECT_GT(env_.spoolSyncs, spoolSyncs);
}

// An operation whose second statement fails leaves nothing of its first: the issue record
// refused (here by a trigger of the file) takes the room's new start back out of the
// transaction; the start waits in the spool, the record in the rejected file.
TEST_F(RecordStoreTest, AFailedOperationLeavesNothingOfItsFirstStatements) {
    CreateFile();
    ExecuteSql(file_, {"create trigger Refuse before insert on T_IssueCardRecord when "
                       "new.GuestName = 'Refused' begin select raise(abort, 'refused by the "
                       "trigger'); end",
                       "insert into T_Room values ('000101', '2024-03-01 13:50:00.000')"});
    OpenStore();
    const TDateTime t = Time(2024, 3, 2, 9, 0, 0);
    store_->RecordIssue(TRoomStart{"000101", t},
                        TIssueCardRecord{"R1", "7", "000101", 1, t, t, t, false, "Refused", t});
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-01 13:50:00.000"}}));
    const TSpoolContents spooled = TRecordSpool(Location().SpoolFileName).Read();
    ASSERT_EQ(spooled.Entries.size(), 1u);
    EXPECT_TRUE(spooled.Entries[0].IsRoomStart);
    EXPECT_EQ(TRecordSpool(Location().RejectedFileName).Read().Records.size(), 1u);
    EXPECT_EQ(store_->GetLastCheckInTime("000101"), t);
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-02 09:00:00.000"}}));
}

// A spool whose last line a crash cut off: the whole records are delivered at start, the
// cut-off line is skipped and said so.
TEST_F(PostgreSqlStoreTest, ACutOffLastLineOfTheSpoolIsSkipped) {
    CreateFile();
    const TDateTime t = Time(2024, 3, 1, 13, 50, 0);
    TIssueCardRecord first{"R1", "1", "000101", 1, t, t, t, false, "Test", t};
    TIssueCardRecord second{"R2", "2", "000102", 1, t, t, t, true, Cp("张三"), t};
    const std::string third = TRecordSpool::RecordLine(first);
    WriteBytes(Location().SpoolFileName, TRecordSpool::RecordLine(first) +
                                             TRecordSpool::RecordLine(second) +
                                             third.substr(0, third.size() / 2));
    OpenStore();
    EXPECT_EQ(
        Rows("select RegisterId, GuestName from T_IssueCardRecord order by " + InsertionOrder()),
        (TRows{{"R1", "Test"}, {"R2", "张三"}}));
    EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
    const std::vector<std::string> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("added 2 issue records (0 were there already)"), std::string::npos)
        << entries[0];
    EXPECT_NE(entries[0].find("skipped 1 cut-off or damaged lines"), std::string::npos)
        << entries[0];
}

}  // namespace
