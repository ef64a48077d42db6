// The door lock record store on real SQLite files in a temporary folder and in databases of
// the test PostgreSQL server: what each operation stores and logs, keys and times as they
// come, a missing or unusable file, batches of simultaneous operations, a second reader of
// the file, the creation of a new store.
#include "RecordStoreFixture.h"

namespace {

using namespace vorsk::recordstore_test;

INSTANTIATE_TEST_SUITE_P(Engines, RecordStoreEngineTest,
                         testing::Values(TEngine::SQLite, TEngine::PostgreSQL),
                         [](const testing::TestParamInfo<TEngine>& info) {
                             return info.param == TEngine::SQLite ? "SQLite" : "PostgreSQL";
                         });

// Start-up creates the store before the application object; Qt must still take the creating
// thread for the main one, or it warns and runs the windows on a thread it thinks foreign
// (each test runs in a process of its own under ctest).
std::vector<std::string> QtMessages;

TEST_F(RecordStoreTest, TheCreatingThreadStaysQtsMainThread) {
    OpenStore();
    GetLastCheckInTime(*store_, "000101");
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
        EXPECT_EQ(GetLastCheckInTime(*store_, key), 0.0);
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{});
}

TEST_P(RecordStoreEngineTest, UpdateAddsAMissingRoomAndChangesAnExistingOne) {
    CreateAndOpen();
    UpdateLastCheckInTime(*store_, "000101", Time(2024, 3, 1, 13, 50, 0));
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-01 13:50:00.000"}}));
    EXPECT_EQ(Entries(), std::vector<std::string>{"新建房间000101"});

    UpdateLastCheckInTime(*store_, "000101", Time(2024, 3, 5, 9, 0, 0, 250));
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-05 09:00:00.250"}}));
    EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), Time(2024, 3, 5, 9, 0, 0, 250));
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
        UpdateLastCheckInTime(*store_, "000101", c.time);
        EXPECT_EQ(Rooms(), (TRows{{"000101", c.stored}}));
        const TDateTimeParts expected = DecodeDateTime(c.time);
        const TDateTimeParts read = DecodeDateTime(GetLastCheckInTime(*store_, "000101"));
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
        EXPECT_EQ(GetLastCheckInTime(*store_, "1"), c.read);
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
        UpdateLastCheckInTime(*store_, keys[i], Time(2024, 3, 1, 10, static_cast<int>(i), 0));
    for (size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(CodePageToUtf8(keys[i]));
        EXPECT_EQ(GetLastCheckInTime(*store_, keys[i]),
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
                       "create index T_IssueCardRecord_OpratingTime on T_IssueCardRecord "
                       "(OpratingTime)",
                       "insert into T_Room values ('000101', '2024-01-01 08:00:00.000')",
                       "insert into T_Room values ('000101', '2024-02-02 09:00:00.000')"});
    OpenStore();
    EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), Time(2024, 1, 1, 8, 0, 0));
    UpdateLastCheckInTime(*store_, "000101", Time(2024, 3, 3, 10, 0, 0));
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-03 10:00:00.000"},
                              {"000101", "2024-03-03 10:00:00.000"}}));
    EXPECT_EQ(Entries(), std::vector<std::string>{});
}

// A store made before the delivery's duplicate check had an index of its own (by an older
// program, or by hand): the first opening adds it and says so, later ones find it.
TEST_F(RecordStoreTest, AStoreWithoutTheDeliveryIndexGetsItOnceWhenOpened) {
    ExecuteSql(file_, {"create table T_Room (RoomNo text not null unique, LastCheckInTime text)",
                       "create table T_IssueCardRecord (RegisterId text, CardNo text, RoomNo text, "
                       "CardType integer, LastCheckInTime text, CheckInTime text, CheckOutTime "
                       "text, IsCopy integer, GuestName text, OpratingTime text)"});
    const std::string added =
        "Added the index T_IssueCardRecord_OpratingTime to the record "
        "store file " +
        file_ + ": a delivery of the spool finds the records there already by it";
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        OpenStore();
        EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), 0.0);
        EXPECT_EQ(Entries(), std::vector<std::string>{added});
        EXPECT_EQ(Rows("select sql from sqlite_master where name = "
                       "'T_IssueCardRecord_OpratingTime'"),
                  TRows{{"CREATE INDEX T_IssueCardRecord_OpratingTime on T_IssueCardRecord "
                         "(OpratingTime)"}});
    }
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
                       "text, IsCopy integer, GuestName text, OpratingTime text)",
                       "create index T_IssueCardRecord_OpratingTime on T_IssueCardRecord "
                       "(OpratingTime)"});
    OpenStore();
    UpdateLastCheckInTime(*store_, "000101", Time(2024, 3, 1, 13, 50, 0));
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
    AddIssueCardRecord(*store_, "", "-9223372036854775808", Cp("东楼0101"), 1,
                       Time(2024, 3, 1, 13, 50, 0), Time(2024, 3, 1, 14, 0, 0),
                       Time(2024, 3, 3, 12, 30, 0), true, "Test", Time(2024, 3, 1, 14, 5, 9, 321));
    AddIssueCardRecord(*store_, "R-17", "123", "000101", 1, Time(2024, 3, 1, 13, 50, 0),
                       Time(2024, 3, 1, 14, 0, 0), Time(2024, 3, 3, 12, 30, 0), false, Cp("张三"),
                       Time(2024, 3, 1, 14, 6, 0));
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
        EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), 0.0);
        ASSERT_EQ(Entries().size(), 2u);
        EXPECT_NE(Entries()[1].find(c.error), std::string::npos) << Entries()[1];
        UpdateLastCheckInTime(*store_, "000101", t);
        AddIssueCardRecord(*store_, "1", "2", "000101", 1, t, t, t, false, "Test", t);
        store_->AddRoom("000102", later);
        const TSpoolContents spooled = TRecordSpool(Location().SpoolFileName).Read();
        ASSERT_EQ(spooled.Entries.size(), 3u);
        EXPECT_TRUE(spooled.Entries[0].IsRoomStart);
        EXPECT_FALSE(spooled.Entries[1].IsRoomStart);
        // A copy of the room meanwhile starts at the start that waits in the spool.
        EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), t);
        EXPECT_EQ(std::filesystem::exists(file_), c.bytes.has_value());
        if (c.bytes) {
            EXPECT_EQ(ReadBytes(file_), *c.bytes);
        }
        EXPECT_FALSE(std::filesystem::exists(file_ + "-wal"));

        std::filesystem::remove(file_);
        CreateFile();
        UpdateLastCheckInTime(*store_, "000101", later);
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
        [&] { UpdateLastCheckInTime(*store_, "B", t3); },
        [&] { read = GetLastCheckInTime(*store_, "A"); },
        [&] { AddIssueCardRecord(*store_, "1", "7", "B", 1, t3, t3, t3, false, "Test", t3); },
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
        [&] { AddIssueCardRecord(*store_, "1", "7", "A", 1, t, t, t, false, "Refused", t); },
        [&] { store_->AddRoom("B", t); },
        [&] { AddIssueCardRecord(*store_, "2", "8", "B", 1, t, t, t, false, "Test", t); },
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
                UpdateLastCheckInTime(*store_, key, time);
                if (GetLastCheckInTime(*store_, key) != time) ++wrong[t];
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

        UpdateLastCheckInTime(*store_, "000101", Time(2024, 3, 2, 10, 0, 0));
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
    TMaintenanceResult created = CreateRecordStore(RecordStoreLocationOfFile(file_));
    EXPECT_FALSE(created.Ok);
    EXPECT_NE(created.Error.find(file_ + " exists already"), std::string::npos) << created.Error;
    EXPECT_EQ(ReadBytes(file_), before);

    const std::string elsewhere = folder_.File("Missing/Client.mdb");
    created = CreateRecordStore(RecordStoreLocationOfFile(elsewhere));
    EXPECT_FALSE(created.Ok);
    EXPECT_NE(created.Error.find(elsewhere), std::string::npos) << created.Error;
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

}  // namespace
