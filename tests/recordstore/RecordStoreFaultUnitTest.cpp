// The record store under faults injected through its outside world (TFaultyRecordStoreEnv)
// and by the test's own hand: lost acknowledgements, a full disk, a read-only file, a lock
// held by another program, the file removed or replaced while open, durability before an
// operation returns, a failed operation's partial changes.
#include <sqlite3.h>

#include <algorithm>
#include <future>

#include "RecordSpoolKeeperUnit.h"
#include "RecordStoreConnectionUnit.h"
#include "RecordStoreFixture.h"

namespace {

using namespace vorsk::recordstore_test;

// A commit whose acknowledgement is lost (the seam reports it as failed after it was made; on
// SQLite the same as a kill between the delivery's commit and the spool's removal): the
// records are delivered again, the delivery adds each only when it is not there, and says so.
// A batch of several writes is not run again one by one: its commit may have been made.
TEST_P(RecordStoreEngineTest, ALostAcknowledgementStoresNoRecordTwice) {
    struct TCase {
        const char* name;
        bool lostOnTheWrite;  // else: lost on the delivery of the spool
        int writes;           // in one batch
    };
    const TCase cases[] = {
        {"the write", true, 1}, {"a batch of writes", true, 3}, {"the delivery", false, 1}};
    CreateFile();
    const TDateTime t = Time(2024, 3, 1, 13, 50, 0);
    int count = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> cardNos;
        for (int i = 0; i < c.writes; ++i) cardNos.push_back(std::to_string(++count));
        const auto add = [&](const std::string& cardNo) {
            AddIssueCardRecord(*store_, "R", cardNo, "000101", 1, t, t, t, false, "Test", t);
        };
        const std::string stored = "select count(*) from T_IssueCardRecord where CardNo in ('" +
                                   cardNos.front() + "', '" + cardNos.back() + "') or CardNo = '" +
                                   cardNos[cardNos.size() / 2] + "'";
        const std::string storedOnce = std::to_string(c.writes);
        if (c.lostOnTheWrite) {
            OpenStore();
            env_.loseNextAcknowledgement = true;
            if (c.writes == 1) {
                add(cardNos[0]);
            } else {
                std::vector<std::function<void()>> writes;
                for (const std::string& cardNo : cardNos)
                    writes.push_back([&, cardNo] { add(cardNo); });
                RunAsOneBatch(writes);
            }
        } else {
            MakeUnavailable();
            OpenStore();
            add(cardNos[0]);
            MakeAvailable();
            // Delivered, but reported lost: the spool is kept and delivered again.
            env_.loseNextAcknowledgement = true;
            EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), 0.0);
            EXPECT_EQ(Rows(stored), TRows{{storedOnce}});
        }
        EXPECT_TRUE(std::filesystem::exists(Location().SpoolFileName));
        EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), 0.0);
        EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
        EXPECT_EQ(Rows(stored), TRows{{storedOnce}});
        EXPECT_NE(
            Entries().back().find("added 0 issue records (" + storedOnce + " were there already)"),
            std::string::npos)
            << Entries().back();
        store_.reset();
    }
}

// The disk holding the store full: what a write leaves waits in the spool, and copies use the
// new start meanwhile; with the spool's disk full too, it waits in memory, and the log entry
// carries every value. Once the store has room, the spool file and then the memory are
// delivered, in order, and nothing is stored twice. Still full at the program's end: what only
// memory holds is logged as lost, with every value.
TEST_F(RecordStoreTest, AFullDiskSpoolsAndAFullSpoolWaitsInMemoryWithEveryValueLogged) {
    CreateAndOpen();
    const TDateTime t1 = Time(2024, 3, 1, 13, 50, 0), t2 = Time(2024, 3, 2, 8, 0, 0, 5),
                    t3 = Time(2024, 3, 3, 9, 0, 0);
    UpdateLastCheckInTime(*store_, "000101", t1);
    vorsk::recordstore_test::VfsFaults().diskFull = true;
    store_->RecordIssue(TRoomStart{"000101", t2},
                        TIssueCardRecord{"R1", "7", "000101", 1, t2, t1, t2, false, "Test", t2});
    EXPECT_EQ(Entries().back().find("database or disk is full"), 0u) << Entries().back();
    EXPECT_NE(Entries().back().find("the new start of room 000101 (2024-03-02 08:00:00.005) is "
                                    "kept in the spool"),
              std::string::npos)
        << Entries().back();
    EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), t2);

    env_.spoolDiskFull = true;
    const std::string values =
        "T_IssueCardRecord RegisterId=R2 CardNo=8 RoomNo=000102 CardType=1 "
        "LastCheckInTime=2024-03-01 13:50:00.000 CheckInTime=2024-03-01 "
        "13:50:00.000 CheckOutTime=2024-03-02 08:00:00.005 IsCopy=1 GuestName=张三"
        " OpratingTime=2024-03-02 08:00:00.005";
    AddIssueCardRecord(*store_, "R2", "8", "000102", 1, t1, t1, t2, true, Cp("张三"), t2);
    EXPECT_NE(Entries().back().find(
                  "the issue record (room 000102, card 8, 2024-03-02 08:00:00.005) is not in "
                  "the spool (cannot write the spool " +
                  Location().SpoolFileName +
                  ": No space left on device) and waits in memory until the spool or the "
                  "record store takes it; should the program end first, enter it by hand: " +
                  values),
              std::string::npos)
        << Entries().back();
    // A start behind it waits in memory too, and this desk's copies use it.
    UpdateLastCheckInTime(*store_, "000101", t3);
    EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), t3);

    // Room on the store's disk again, not yet on the spool's: the memory goes to the store
    // behind the spool file's entries.
    vorsk::recordstore_test::VfsFaults().diskFull = false;
    EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), t3);
    env_.spoolDiskFull = false;
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-03 09:00:00.000"}}));
    EXPECT_EQ(Rows("select RegisterId from T_IssueCardRecord order by RegisterId"),
              (TRows{{"R1"}, {"R2"}}));
    EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
    EXPECT_EQ(Rows("pragma integrity_check"), (TRows{{"ok"}}));

    // Full to the end: the program's end says what is lost, with every value.
    vorsk::recordstore_test::VfsFaults().diskFull = true;
    env_.spoolDiskFull = true;
    AddIssueCardRecord(*store_, "R3", "9", "000102", 1, t1, t1, t2, true, Cp("张三"), t2);
    store_.reset();
    EXPECT_NE(Entries().back().find("the issue record (room 000102, card 9, 2024-03-02 "
                                    "08:00:00.005) is lost at the program's end (cannot write "
                                    "the spool"),
              std::string::npos)
        << Entries().back();
    EXPECT_NE(Entries().back().find("enter it by hand: T_IssueCardRecord RegisterId=R3 CardNo=9"),
              std::string::npos)
        << Entries().back();
}

// A long outage: the spool is read once, when the store opens, and not again for any append
// or delivery. Once the store is back it is delivered in chunks of SpoolChunkEntries, each
// one transaction, between live requests; a live write that comes meanwhile goes behind the
// entries that wait, and every room ends at its latest start.
TEST_F(RecordStoreTest, ASpoolIsReadOnceAndDeliveredInChunksBehindWhichLiveWritesWait) {
    const TDateTime t = Time(2024, 3, 1, 13, 50, 0);
    const auto record = [&](const std::string& cardNo) {
        return TIssueCardRecord{"R", cardNo, "000101", 1, t, t, t, false, "Test", t};
    };
    TRecordSpool(Location().SpoolFileName).Append(record("0"));  // left by an earlier run
    OpenStore();                                                 // no Client.mdb
    EXPECT_EQ(env_.spoolReads, 1);
    constexpr int Spooled = 250;
    for (int i = 1; i < Spooled; ++i) {
        if (i % 50 == 0)
            UpdateLastCheckInTime(*store_, "00010" + std::to_string(i / 50),
                                  Time(2024, 3, 2, 9, i / 50, 0));
        AddIssueCardRecord(*store_, "R", std::to_string(i), "000101", 1, t, t, t, false, "Test", t);
    }
    UpdateLastCheckInTime(*store_, "000101", Time(2024, 3, 3, 9, 0, 0));
    EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), Time(2024, 3, 3, 9, 0, 0));
    EXPECT_EQ(env_.spoolReads, 1);

    CreateFile();
    env_.commits = 0;
    // One chunk goes before this write's batch; the write goes behind what still waits. (The
    // owner thread goes on delivering as soon as the write is answered, so its later chunks
    // and their entries may already have come when the test looks.)
    AddIssueCardRecord(*store_, "R", "live", "000101", 1, t, t, t, false, "Test", t);
    EXPECT_GE(env_.commits, 1);
    const std::vector<std::string> afterTheWrite = Entries();
    EXPECT_TRUE(std::any_of(afterTheWrite.begin(), afterTheWrite.end(), [](const std::string& e) {
        return e.find("behind the entries waiting there") != std::string::npos;
    })) << afterTheWrite.back();
    // The spool file goes just before the delivery's entry is written: wait for both.
    const auto delivered = [&] {
        const std::vector<std::string> entries = Entries();
        return !std::filesystem::exists(Location().SpoolFileName) && !entries.empty() &&
               entries.back().starts_with("Delivered the spool ");
    };
    for (int i = 0; i < 600 && !delivered(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a bounded wait
    EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
    const int entries = Spooled + 4 + 1 + 1;  // records, starts, the last start, the live record
    EXPECT_EQ(env_.commits, (entries + SpoolChunkEntries - 1) / SpoolChunkEntries);
    EXPECT_EQ(env_.spoolReads, 1);
    TRows cards;
    for (int i = 0; i < Spooled; ++i) cards.push_back({std::to_string(i)});
    cards.push_back({"live"});
    EXPECT_EQ(Rows("select CardNo from T_IssueCardRecord order by rowid"), cards);
    EXPECT_EQ(Rows("select RoomNo, LastCheckInTime from T_Room order by RoomNo"),
              (TRows{{"000101", "2024-03-03 09:00:00.000"},
                     {"000102", "2024-03-02 09:02:00.000"},
                     {"000103", "2024-03-02 09:03:00.000"},
                     {"000104", "2024-03-02 09:04:00.000"}}));
    EXPECT_EQ(Entries().back(), "Delivered the spool " + Location().SpoolFileName +
                                    " to the SQLite database " + file_ + ": added " +
                                    std::to_string(Spooled + 1) +
                                    " issue records (0 were there already) and 5 room starts");
}

// A file that may only be read: one entry at start; reads work, writes wait in the spool
// until it can be written again.
TEST_F(RecordStoreTest, AReadOnlyFileIsOneEntryAtStartAndItsWritesWaitInTheSpool) {
    CreateFile();
    ExecuteSql(file_, {"insert into T_Room values ('000101', '2024-03-01 13:50:00.000')"});
    vorsk::recordstore_test::VfsFaults().readOnly = true;
    OpenStore();
    ASSERT_EQ(Entries().size(), 1u);
    EXPECT_EQ(Entries()[0], "The record store file " + file_ +
                                " can only be read: issue records and new room starts go to the "
                                "spool until it can be written");
    EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), Time(2024, 3, 1, 13, 50, 0));
    UpdateLastCheckInTime(*store_, "000101", Time(2024, 3, 2, 9, 0, 0));
    EXPECT_NE(Entries().back().find("is kept in the spool"), std::string::npos) << Entries().back();
    EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), Time(2024, 3, 2, 9, 0, 0));

    vorsk::recordstore_test::VfsFaults().readOnly = false;
    store_->AddRoom("000102", Time(2024, 3, 3, 9, 0, 0));
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-02 09:00:00.000"},
                              {"000102", "2024-03-03 09:00:00.000"}}));
    EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
}

// Another program holding the file's write lock (a sqlite3 shell inside "begin immediate" or
// "begin exclusive", a backup tool): the first new start waits for the busy timeout, then goes
// to the spool; what follows goes there at once, behind it; a copy takes the spooled start;
// the file is not opened again meanwhile, not even by a delivery attempt whose begin failed.
// Once the lock is gone, the spool is delivered.
TEST_F(RecordStoreTest, AFileLockedElsewhereCostsOneBusyTimeout) {
    struct TCase {
        const char* name;
        std::vector<QString> lock;
        bool waitForADeliveryAttempt;
    };
    const TCase cases[] = {
        {"WriteLockADeliveryAttemptFails",
         {QStringLiteral("begin immediate"),
          QStringLiteral("insert into T_Room values ('X', NULL)")},
         true},
        {"ExclusiveTransaction", {QStringLiteral("begin exclusive")}, false},
    };
    const TDateTime t1 = Time(2024, 3, 1, 13, 50, 0), t2 = Time(2024, 3, 2, 9, 0, 0),
                    t3 = Time(2024, 3, 2, 10, 0, 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        store_.reset();
        for (const std::string& f :
             {file_, file_ + "-wal", file_ + "-shm", log_.FileName(), Location().SpoolFileName})
            std::filesystem::remove(f);
        CreateAndOpen();
        UpdateLastCheckInTime(*store_, "000101", t1);
        const QString name = QStringLiteral("Locker");
        {
            QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            locker.setDatabaseName(QString::fromStdString(file_));
            ASSERT_TRUE(locker.open());
            QSqlQuery query(locker);
            for (const QString& sql : c.lock) ASSERT_TRUE(query.exec(sql)) << sql.toStdString();
            const int opens = VfsFaults().databaseOpens;

            UpdateLastCheckInTime(*store_, "000101", t2);
            EXPECT_NE(Entries().back().find("database is locked"), std::string::npos)
                << Entries().back();
            EXPECT_NE(Entries().back().find("is kept in the spool"), std::string::npos)
                << Entries().back();
            // No more waiting for the lock: neither the writes nor a delivery before them.
            VfsFaults().lockRefusals = 0;
            UpdateLastCheckInTime(*store_, "000102", t3);
            EXPECT_EQ(Entries().back().find("the new start of room 000102 (2024-03-02 "
                                            "10:00:00.000) is kept in the spool"),
                      0u)
                << Entries().back();
            const size_t logged = Entries().size();
            EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), t2);
            EXPECT_EQ(GetLastCheckInTime(*store_, "000102"), t3);
            EXPECT_EQ(Entries().size(), logged) << Entries().back();
            EXPECT_EQ(VfsFaults().lockRefusals, 0);
            if (c.waitForADeliveryAttempt) {
                // The background attempt after SpoolRetrySeconds (a bounded wait).
                for (int i = 0; i < 300 && Entries().size() == logged; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                ASSERT_GT(Entries().size(), logged);
                EXPECT_NE(Entries().back().find("are not delivered yet"), std::string::npos)
                    << Entries().back();
                EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), t2);
                EXPECT_EQ(GetLastCheckInTime(*store_, "000109"), 0.0);  // read from the file
            }
            EXPECT_EQ(VfsFaults().databaseOpens, opens);
            ASSERT_TRUE(query.exec(QStringLiteral("rollback")));
            locker.close();
        }
        QSqlDatabase::removeDatabase(name);
        // The next attempt, at the latest after SpoolRetrySeconds (a bounded wait).
        for (int i = 0; i < 300 && std::filesystem::exists(Location().SpoolFileName); ++i) {
            GetLastCheckInTime(*store_, "000101");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-02 09:00:00.000"},
                                  {"000102", "2024-03-02 10:00:00.000"}}));
        EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
    }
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
        for (const std::string& f :
             {file_, file_ + "-wal", file_ + "-shm", log_.FileName(), Location().SpoolFileName})
            std::filesystem::remove(f);
        CreateAndOpen();
        UpdateLastCheckInTime(*store_, "000101", t1);
        const std::string backup = folder_.File("backup.mdb");
        std::filesystem::remove(backup);
        ExecuteSql(file_, {"vacuum into '" + backup + "'"});
        // Written after the backup: in the store's -wal only.
        UpdateLastCheckInTime(*store_, "000199", t1);
        const std::string replacement = folder_.File("replacement");
        if (std::string(c.replacement) == "backup") std::filesystem::copy_file(backup, replacement);
        if (std::string(c.replacement) == "junk") WriteBytes(replacement, std::string(4096, 'x'));
        if (std::string(c.replacement).empty())
            std::filesystem::remove(file_);
        else
            std::filesystem::rename(replacement, file_);

        UpdateLastCheckInTime(*store_, "000101", t2);
        EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), t2);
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
            GetLastCheckInTime(*store_, "000101");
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
    UpdateLastCheckInTime(*store_, "000101", Time(2024, 3, 1, 13, 50, 0));
    const int walSyncs = vorsk::recordstore_test::VfsFaults().walSyncs;
    UpdateLastCheckInTime(*store_, "000101", Time(2024, 3, 1, 14, 50, 0));
    EXPECT_GT(vorsk::recordstore_test::VfsFaults().walSyncs, walSyncs);

    vorsk::recordstore_test::VfsFaults().diskFull = true;
    UpdateLastCheckInTime(*store_, "000101", Time(2024, 3, 2, 13, 50, 0));
    ASSERT_TRUE(std::filesystem::exists(Location().SpoolFileName));
    const int spoolSyncs = env_.spoolSyncs;
    UpdateLastCheckInTime(*store_, "000101", Time(2024, 3, 3, 13, 50, 0));
    vorsk::recordstore_test::VfsFaults().diskFull = false;
    EXPECT_EQ(TRecordSpool(Location().SpoolFileName).Read().Entries.size(), 2u);
    EXPECT_GT(env_.spoolSyncs, spoolSyncs);
}

// An issue whose record the store refuses (here a trigger of the file) loses nothing of its
// room's new start: only the record's own statement is undone, the start is stored at once
// (not spooled, where a record-less start would wait for nothing), the record goes to the
// rejected file.
TEST_F(RecordStoreTest, ARefusedRecordTakesNothingOfItsIssuesOtherStatements) {
    CreateFile();
    ExecuteSql(file_, {"create trigger Refuse before insert on T_IssueCardRecord when "
                       "new.GuestName = 'Refused' begin select raise(abort, 'refused by the "
                       "trigger'); end",
                       "insert into T_Room values ('000101', '2024-03-01 13:50:00.000')"});
    OpenStore();
    const TDateTime t = Time(2024, 3, 2, 9, 0, 0);
    // The refused record is the issue's last part: its statement is undone alone, and the
    // room's new start, stored before it, stays.
    store_->RecordIssue(TRoomStart{"000101", t},
                        TIssueCardRecord{"R1", "7", "000101", 1, t, t, t, false, "Refused", t});
    EXPECT_EQ(Rooms(), (TRows{{"000101", "2024-03-02 09:00:00.000"}}));
    EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
    EXPECT_EQ(TRecordSpool(Location().RejectedFileName).Read().Records().size(), 1u);
    EXPECT_EQ(Rows("select count(*) from T_IssueCardRecord"), TRows{{"0"}});
    EXPECT_EQ(GetLastCheckInTime(*store_, "000101"), t);
}

// --check looks at a file the server has open: what only its -wal holds yet (here a column
// renamed by another tool) is part of what it judges.
TEST_F(RecordStoreTest, TheCheckReadsWhatTheWalHolds) {
    CreateAndOpen();
    store_->AddRoom("000101", Time(2024, 3, 1, 13, 50, 0));
    ExecuteSql(file_, {"alter table T_IssueCardRecord rename column GuestName to Guest"});
    ASSERT_TRUE(std::filesystem::exists(file_ + "-wal"));
    const TMaintenanceResult checked = CheckRecordStore(Location());
    EXPECT_NE(checked.Error.find("lacks the column GuestName"), std::string::npos) << checked.Error;
}

// The check of an SQLite file tells no file at all from a file the server could not use, and
// a look at the presence alone opens nothing; neither changes the file or leaves one beside it.
TEST_F(RecordStoreTest, TheCheckTellsAMissingFileFromAnUnusableOne) {
    using enum TRecordStoreCheckScope;
    struct TCase {
        const char* What;
        std::function<void()> SetUp;
        TRecordStoreCheckScope Scope;
        bool Ok;
        bool Missing;
        std::string Error;  // a part of it
    };
    const auto noDatabase = [&] { WriteBytes(file_, std::string(4096, 'x')); };
    const std::vector<TCase> cases = {
        {"no file", [] {}, Use, false, true, "there is no record store " + file_},
        {"no file, presence only", [] {}, Presence, false, true, "there is no record store"},
        {"no database", noDatabase, Use, false, false, "file is not a database"},
        {"no database, presence only", noDatabase, Presence, true, false, ""},
        {"a usable store", [&] { CreateFile(); }, Use, true, false, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::filesystem::remove(file_);
        c.SetUp();
        const std::string before = std::filesystem::exists(file_) ? ReadBytes(file_) : "";
        const TMaintenanceResult checked = CheckRecordStore(Location(), c.Scope);
        EXPECT_EQ(checked.Ok, c.Ok) << checked.Error;
        EXPECT_EQ(checked.Missing, c.Missing);
        if (c.Error.empty())
            EXPECT_EQ(checked.Error, "");
        else
            EXPECT_NE(checked.Error.find(c.Error), std::string::npos) << checked.Error;
        EXPECT_EQ(std::filesystem::exists(file_) ? ReadBytes(file_) : "", before);
        for (const char* beside : {"-wal", "-shm", "-journal"})
            EXPECT_FALSE(std::filesystem::exists(file_ + beside)) << beside;
    }
}

// What not even the spool file takes waits in memory, in order: a disk that takes no new file
// (the spool file never comes, so the delivery's clearing of the spool has no file to remove),
// a nearly full disk that takes a short entry but not the long one before it (the short one
// must not overtake it), and the program's end with the store back (what memory holds is
// offered to it, not logged as lost). Every record reaches the store once, in order.
TEST_F(RecordStoreTest, WhatWaitsInMemoryKeepsItsOrderAndReachesTheStore) {
    struct TCase {
        const char* name;
        bool createFails;  // no new file on the spool's disk
        size_t roomBytes;  // a longer write to the spool fails
        bool endsFirst;    // the program ends before another operation comes
    };
    const TCase cases[] = {
        {"no spool file", true, 0, false},
        {"a nearly full disk", false, 300, false},
        {"the program's end", true, 0, true},
    };
    const TDateTime t = Time(2024, 3, 1, 13, 50, 0);
    const std::string longName(400, 'L');
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file_);
        std::filesystem::remove(file_ + "-wal");
        std::filesystem::remove(file_ + "-shm");
        const size_t logged = Entries().size();
        CreateAndOpen();
        MakeUnavailable();
        env_.spoolCreateFails = c.createFails;
        env_.spoolRoomBytes = c.roomBytes;
        AddIssueCardRecord(*store_, "R1", "1", "000101", 1, t, t, t, false, longName, t);
        AddIssueCardRecord(*store_, "R2", "2", "000101", 1, t, t, t, false, "Short", t);
        MakeAvailable();
        const size_t loggedWhenBack = Entries().size();
        env_.spoolRoomBytes = 0;
        if (c.endsFirst) {
            store_.reset();
        } else {
            AddIssueCardRecord(*store_, "R3", "3", "000101", 1, t, t, t, false, "Short", t);
            EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
            AddIssueCardRecord(*store_, "R4", "4", "000101", 1, t, t, t, false, "Short", t);
            store_.reset();
        }
        env_.spoolCreateFails = false;
        EXPECT_EQ(Rows("select RegisterId from T_IssueCardRecord order by rowid"),
                  (c.endsFirst ? TRows{{"R1"}, {"R2"}} : TRows{{"R1"}, {"R2"}, {"R3"}, {"R4"}}));
        EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
        const std::vector<std::string> entries = Entries();
        for (size_t i = logged; i < entries.size(); ++i)
            EXPECT_EQ(entries[i].find("is lost"), std::string::npos) << entries[i];
        for (size_t i = loggedWhenBack; i < entries.size(); ++i)
            EXPECT_EQ(entries[i].find("not delivered"), std::string::npos) << entries[i];
    }
}

// While the spool holds entries, a write goes behind them even when the store would take it:
// here the delivery gives up within its short wait for another program's lock, which is
// released before the write's own, longer, wait would have ended.
TEST_F(RecordStoreTest, WhileTheSpoolHoldsEntriesNewWritesGoBehindThem) {
    CreateAndOpen();
    const TDateTime t = Time(2024, 3, 1, 13, 50, 0);
    MakeUnavailable();
    AddIssueCardRecord(*store_, "R1", "1", "000101", 1, t, t, t, false, "Test", t);
    ASSERT_TRUE(std::filesystem::exists(Location().SpoolFileName));
    MakeAvailable();
    std::promise<void> locked;
    std::thread holder([&] {
        sqlite3* db = nullptr;
        sqlite3_open(file_.c_str(), &db);
        sqlite3_exec(db, "begin immediate", nullptr, nullptr, nullptr);
        locked.set_value();
        // Longer than the delivery waits, shorter than a write does.
        std::this_thread::sleep_for(std::chrono::milliseconds(4 * DeliveryBusyTimeoutMs));
        sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
    locked.get_future().wait();
    AddIssueCardRecord(*store_, "R2", "2", "000101", 1, t, t, t, false, "Test", t);
    holder.join();
    for (int i = 0; i < 300 && std::filesystem::exists(Location().SpoolFileName); ++i) {
        GetLastCheckInTime(*store_, "000101");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    store_.reset();
    EXPECT_EQ(Rows("select RegisterId from T_IssueCardRecord order by rowid"),
              (TRows{{"R1"}, {"R2"}}));
}

// The spool costs the same at its 10,000th entry as at its first: while the store is away
// its file is written, never read back before a batch.
TEST_P(RecordStoreEngineTest, TheSpoolIsNotReadBackWhileItGrows) {
    constexpr int Appends = 10000;
    CreateFile();
    MakeUnavailable();
    OpenStore();
    const TDateTime t = Time(2024, 3, 1, 13, 50, 0);
    AddIssueCardRecord(*store_, "R0", "0", "000101", 1, t, t, t, false, "Test", t);
    const int readsAtFirst = env_.fileReads;
    for (int i = 1; i < Appends; ++i) {
        AddIssueCardRecord(*store_, "R" + std::to_string(i), std::to_string(i), "000101", 1, t, t,
                           t, false, "Test", t);
        // Read back before every batch, the whole run would take hours: stop at the first.
        if (env_.fileReads != readsAtFirst) {
            ADD_FAILURE() << "the spool was read back at entry " << i;
            break;
        }
    }
    EXPECT_EQ(TRecordSpool(Location().SpoolFileName).Read().Records().size(),
              static_cast<size_t>(Appends));
}

// A store that holds only one of its two tables cannot be used: --check says so and an
// operation finds it unreadable, on either engine, whichever table is missing.
TEST_P(RecordStoreEngineTest, AStoreWithOneTableMissingCannotBeUsed) {
    for (const char* table : {"T_Room", "T_IssueCardRecord"}) {
        SCOPED_TRACE(table);
        if (OnPostgreSql()) {
            database_->Drop();
            database_->Create();
        } else {
            std::filesystem::remove(file_);
        }
        CreateFile();
        Execute({std::string("drop table ") + table});
        const TMaintenanceResult checked = CheckRecordStore(Location());
        EXPECT_NE(checked.Error.find("missing"), std::string::npos) << checked.Error;
        OpenStore();
        EXPECT_EQ(store_->LookUpLastCheckInTime("000101").State,
                  TRoomTimeLookup::TState::Unreadable);
        store_.reset();
    }
}

}  // namespace

// "IssueCard" leaves a room's new start and an issue record in one transaction: when the
// store refuses one of them for its values (a check or trigger the hotel added, a value the
// column cannot hold), the other is stored all the same, and the log says which was refused.
// Nothing goes to the spool: it would be refused again.
TEST_P(RecordStoreEngineTest, APartRefusedForItsValuesKeepsTheOtherPartStored) {
    struct TCase {
        const char* name;
        std::vector<std::string> sqlite, postgreSql;  // how the store refuses
        const char* guestName;
        bool startStored, recordStored;
        const char* logged;  // in the entry that says what was refused
    };
    const TCase cases[] = {
        {"a start refused by a check",
         {"create trigger NoLateStart before update on T_Room when new.LastCheckInTime > '2000' "
          "begin select raise(abort, 'no start after 2000'); end",
          "create trigger NoLateNewStart before insert on T_Room when new.LastCheckInTime > "
          "'2000' begin select raise(abort, 'no start after 2000'); end"},
         {"alter table T_Room add constraint no_start_after_2000 check (LastCheckInTime < "
          "'2000-01-01')"},
         "Guest",
         false,
         true,
         "The new start of room 000101 (2024-03-01 13:50:00.000) is refused"},
        {"a record refused by a check",
         {"create trigger NoRefused before insert on T_IssueCardRecord when new.GuestName = "
          "'Refused' begin select raise(abort, 'no_refused'); end"},
         {"alter table T_IssueCardRecord add constraint no_refused check (GuestName <> "
          "'Refused')"},
         "Refused",
         true,
         false,
         "is refused by the"},
        {"a record whose value the column cannot hold",
         {"create trigger NoLongName before insert on T_IssueCardRecord when length(new.GuestName) "
          "> 4 "
          "begin select raise(abort, 'value too long'); end"},
         {"alter table T_IssueCardRecord alter column GuestName type varchar(4)"},
         "Longer",
         true,
         false,
         "value too long"},
    };
    const TDateTime start = Time(2024, 3, 1, 13, 50, 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (OnPostgreSql()) {
            database_->Drop();
            database_->Create();
        } else {
            std::filesystem::remove(file_);
        }
        std::filesystem::remove(Location().RejectedFileName);
        CreateFile();
        Execute(OnPostgreSql() ? c.postgreSql : c.sqlite);
        OpenStore();
        const std::size_t entriesBefore = Entries().size();
        const TIssueCardRecord record{
            "R1",  "7",   "000101", 1,           start,
            start, start, false,    c.guestName, Time(2024, 3, 1, 13, 50, 1)};
        store_->RecordIssue(TRoomStart{"000101", start}, record);

        const TRows rooms = c.startStored ? TRows{{"000101", "2024-03-01 13:50:00.000"}} : TRows{};
        const TRows records = c.recordStored ? TRows{{"R1", c.guestName}} : TRows{};
        EXPECT_EQ(Rooms(), rooms);
        EXPECT_EQ(Rows("select RegisterId, GuestName from T_IssueCardRecord"), records);
        EXPECT_FALSE(std::filesystem::exists(Location().SpoolFileName));
        EXPECT_EQ(std::filesystem::exists(Location().RejectedFileName), !c.recordStored);
        const std::vector<std::string> entries = Entries();
        const auto refusal = std::find_if(
            entries.begin() + static_cast<std::ptrdiff_t>(entriesBefore), entries.end(),
            [&](const std::string& e) { return e.find(c.logged) != std::string::npos; });
        ASSERT_NE(refusal, entries.end()) << testing::PrintToString(entries);
        EXPECT_NE(refusal->find(c.startStored ? "the room's new start is stored"
                                              : "the issue record is stored"),
                  std::string::npos)
            << *refusal;
        store_.reset();
    }
}
