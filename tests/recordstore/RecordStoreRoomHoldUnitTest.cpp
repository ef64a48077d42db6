// The cross-desk room hold on PostgreSQL (TRoomHoldPool): a hold after the server restarted
// under the pool's idle connection, a hold that waits for another desk's hold on the same
// room no longer than its limit, the desk's hold connections, the issue steps of a copy around
// a hold that cannot be had, and a new card's start written under a hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DoorlockRecordManagerUnit.h"
#include "FakeDoorlock.h"
#include "LogEntries.h"
#include "LogFileUnit.h"
#include "RecordStoreMaintenanceUnit.h"
#include "RecordStoreRoomHoldUnit.h"
#include "RecordStoreTextUnit.h"
#include "RoomCardIssueUnit.h"
#include "RoomLocksUnit.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"
#include "TestPostgreSql.h"

namespace {

using vorsk::test::TOwnServer;
using vorsk::test::TTestDatabase;

// The store in database on host, its tables created.
TRecordStoreLocation CreatedStore(const std::string& host, const std::string& database) {
    TRecordStoreLocation location;
    location.Kind = TRecordStoreKind::PostgreSQL;
    location.Host = host;
    location.Database = database;
    location.User = "vorsk";
    const TMaintenanceResult created = CreateRecordStore(location);
    EXPECT_TRUE(created.Ok) << created.Error;
    return location;
}

// A desk's location of the store: its spool and its file of rejected records in folder.
TRecordStoreLocation DeskLocation(TRecordStoreLocation location, const TTempFolder& folder) {
    location.SpoolFileName = folder.File("IssueCardRecords.spool");
    location.RejectedFileName = folder.File("IssueCardRecords.rejected");
    return location;
}

// The pool's connection was idle while the server restarted: the first hold after it fails
// on that connection, and is held on a fresh one.
TEST(RoomHoldTest, AHoldAfterTheServerRestartedIsHeld) {
    TOwnServer server;
    ASSERT_FALSE(server.Host().empty());
    TRoomHoldPool pool(CreatedStore(server.Host(), "vorsk"));
    EXPECT_TRUE(pool.Hold("000101")->Held());
    ASSERT_TRUE(server.Halt());
    ASSERT_TRUE(server.Resume());
    const std::unique_ptr<TSharedRoomHold> hold = pool.Hold("000101");
    EXPECT_TRUE(hold->Held()) << hold->Error();
}

// Another desk holds the room for longer than a desk waits: the hold gives up after its
// limit (the server was reached; the wait ran out), and once the other desk lets go, the
// room can be held again.
TEST(RoomHoldTest, AHoldWaitsForAnotherDeskNoLongerThanItsLimit) {
    TTestDatabase database;
    ASSERT_TRUE(database.Available()) << vorsk::test::NoServer;
    const TRecordStoreLocation location = CreatedStore(database.Host(), database.Name());
    TRoomHoldPool otherDesk(location);
    TRoomHoldPool desk(location, 300);
    std::unique_ptr<TSharedRoomHold> otherHold = otherDesk.Hold("000101");
    ASSERT_TRUE(otherHold->Held()) << otherHold->Error();

    std::future<std::unique_ptr<TSharedRoomHold>> waiting =
        std::async(std::launch::async, [&] { return desk.Hold("000101"); });
    // Far beyond the limit, and well before the 15 s that bound any statement of the store:
    // a hold without a limit of its own is still waiting then.
    const bool gaveUp = waiting.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(gaveUp) << "the hold still waits for the other desk";
    otherHold.reset();  // lets a hold that waits without a limit finish too
    const std::unique_ptr<TSharedRoomHold> hold = waiting.get();
    if (gaveUp) {
        EXPECT_FALSE(hold->Held());
        EXPECT_TRUE(hold->Reached());
        EXPECT_NE(hold->Error().find("statement timeout"), std::string::npos) << hold->Error();
    }
    const std::unique_ptr<TSharedRoomHold> again = desk.Hold("000101");
    EXPECT_TRUE(again->Held()) << again->Error();
}

// A desk keeps four hold connections, whatever the number of requests at once (the README
// counts six connections per desk in all): a fifth hold, while all four are lent, waits no
// longer than its limit and holds nothing, saying why; once one is given back, it is lent again.
TEST(RoomHoldTest, ADeskKeepsAFewHoldConnectionsAndOneMoreHoldsNothing) {
    constexpr size_t Few = 4;
    TTestDatabase database;
    ASSERT_TRUE(database.Available()) << vorsk::test::NoServer;
    TRoomHoldPool desk(CreatedStore(database.Host(), database.Name()), 300);
    std::vector<std::unique_ptr<TSharedRoomHold>> holds;
    for (size_t i = 0; i < Few; ++i) {
        holds.push_back(desk.Hold("00010" + std::to_string(i)));
        EXPECT_TRUE(holds.back()->Held()) << holds.back()->Error();
    }
    const std::unique_ptr<TSharedRoomHold> oneMore = desk.Hold("000199");
    EXPECT_FALSE(oneMore->Held());
    EXPECT_EQ(oneMore->Failure(), THoldFailure::AllInUse);
    holds.pop_back();
    EXPECT_TRUE(desk.Hold("000199")->Held());
    // The server sees no more of this desk's connections than that.
    EXPECT_EQ(database.Query("select count(*) <= " + std::to_string(Few) +
                             " from pg_stat_activity where application_name = 'VorskPolice' "
                             "and datname = current_database()"),
              (vorsk::test::TRows{{"1"}}));
}

// A room that another desk holds past the wait: the desk's hold holds nothing, and a copy then
// may only use what this desk keeps itself (here nothing: its lookup is refused with the
// hold's reason, not the store's start). Logged once for the cause, not per request, and once
// when rooms are held again.
TEST(RoomHoldTest, AHoldThatCannotBeHadIsLoggedOncePerCause) {
    TTestDatabase database;
    ASSERT_TRUE(database.Available()) << vorsk::test::NoServer;
    const TRecordStoreLocation location = CreatedStore(database.Host(), database.Name());
    TTempFolder folder;
    TLogFile log(folder.File("test.LOG"));
    TDoorlockRecordManager store(DeskLocation(location, folder), &log);
    const TDateTime start = EncodeDateTime({2024, 3, 1, 13, 50, 0, 0});
    store.RecordIssue(TRoomStart{"000101", start}, std::nullopt);
    TRoomHoldPool otherDesk(location);
    std::unique_ptr<TSharedRoomHold> otherHold = otherDesk.Hold("000101");
    ASSERT_TRUE(otherHold->Held()) << otherHold->Error();

    // The issue steps of a copy: refused (the encoder is not asked), although the store holds
    // the room's start.
    TSysOption options(folder.File("Option.ini"));
    options.UseNativeDoorlockDb = true;
    TRoomLocks locks;
    TRoomCardRequest copy;
    copy.RoomBuildingCode = "00";
    copy.RoomFloorCode = "01";
    copy.RoomNo = "01";
    copy.IsCopy = true;
    const TRoomCardResult refused = IssueRoomCard(copy, nullptr, &store, options, locks);
    EXPECT_NE(refused.Refusal.find("not held against other desks"), std::string::npos)
        << refused.Refusal;
    for (int request = 0; request < 3; ++request) {
        const std::unique_ptr<TSharedRoomHold> hold = store.HoldRoom("000101");
        ASSERT_NE(hold, nullptr);
        EXPECT_FALSE(hold->Held());
        EXPECT_EQ(hold->Failure(), THoldFailure::OtherDesk) << hold->Error();
        const TRoomTimeLookup copy = store.LookUpPendingStart("000101", "not held");
        EXPECT_EQ(copy.State, TRoomTimeLookup::TState::Unreadable);
        EXPECT_EQ(copy.Error, "not held");
    }
    const auto notHeld = [&] {
        const std::vector<std::string> entries = vorsk::test::LogEntries(ReadBytes(log.FileName()));
        return std::count_if(entries.begin(), entries.end(), [](const std::string& e) {
            return e.find("is not held against other desks") != std::string::npos;
        });
    };
    // A new card's start written without the hold never goes back behind the start another
    // desk may have written meanwhile.
    const std::shared_ptr<TSharedRoomHold> unheld = store.HoldRoom("000101");
    ASSERT_FALSE(unheld->Held());
    store.RecordIssue(TRoomStart{"000101", IncMinute(start, -1)}, std::nullopt, nullptr, unheld);
    EXPECT_EQ(notHeld(), 1);
    otherHold.reset();
    EXPECT_TRUE(store.HoldRoom("000101")->Held());
    EXPECT_EQ(store.LookUpLastCheckInTime("000101").Time, start);
    const std::vector<std::string> entries = vorsk::test::LogEntries(ReadBytes(log.FileName()));
    ASSERT_FALSE(entries.empty());
    EXPECT_NE(entries.back().find("held against other desks again"), std::string::npos)
        << entries.back();
    EXPECT_EQ(notHeld(), 1);
}

// A new card's start written under the room's hold replaces what the room held when it was
// held (a start that a clock set wrong put ahead too), but no later start that a writer
// without the hold (a desk whose hold failed, a spool's delivery) put there meanwhile.
TEST(RoomHoldTest, AHeldNewCardReplacesTheStartItFoundButNoLaterOneWrittenMeanwhile) {
    TTestDatabase database;
    ASSERT_TRUE(database.Available()) << vorsk::test::NoServer;
    TTempFolder folder;
    const TRecordStoreLocation deskLocation =
        DeskLocation(CreatedStore(database.Host(), database.Name()), folder);
    TLogFile log(folder.File("test.LOG"));
    TDoorlockRecordManager store(deskLocation, &log);
    const TDateTime start = EncodeDateTime({2024, 3, 1, 14, 0, 0, 0});
    const TDateTime earlier = IncMinute(start, -60), later = IncMinute(start, 1);
    struct TCase {
        const char* name;
        std::optional<TDateTime> whenHeld, meanwhile;
        TDateTime kept;
    };
    const TCase cases[] = {
        {"the start it found", earlier, std::nullopt, start},
        {"a start a clock put a year ahead", IncMinute(start, 60 * 24 * 365), std::nullopt, start},
        {"an older start written meanwhile", earlier, IncMinute(start, -1), start},
        {"a later start written meanwhile", earlier, later, later},
        {"no row when held, none added", std::nullopt, std::nullopt, start},
        {"no row when held, one with a later start added meanwhile", std::nullopt, later, later},
    };
    int room = 200;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string roomNo = "000" + std::to_string(++room);
        if (c.whenHeld) store.RecordIssue(TRoomStart{roomNo, *c.whenHeld}, std::nullopt);
        std::shared_ptr<TSharedRoomHold> hold = store.HoldRoom(roomNo);
        ASSERT_TRUE(hold->Held()) << hold->Error();
        if (c.meanwhile) {
            const std::string time = DateTimeToStoreText(*c.meanwhile).toStdString();
            database.Query(c.whenHeld ? "update T_Room set LastCheckInTime = '" + time +
                                            "' where RoomNo = '" + roomNo + "'"
                                      : "insert into T_Room(RoomNo, LastCheckInTime) values('" +
                                            roomNo + "', '" + time + "')");
        }
        store.RecordIssue(TRoomStart{roomNo, start}, std::nullopt, nullptr, hold);
        hold.reset();
        EXPECT_EQ(store.LookUpLastCheckInTime(roomNo).Time, c.kept);
    }
}

// Another issue of the room at this desk keeps the room key past the request's limit (an
// encoder that hangs, a queue of issues of one room): the request ends there all the same. A
// copy is refused without asking the encoder, since the issue ahead may be a new card whose
// start is not stored yet; a new card is written, answered, and its start and record kept in
// the spool, delivered as a start written without the room's hold: it replaces an older start
// of the room, not a later one that another desk wrote.
TEST(RoomHoldTest, AnIssueWhoseRoomKeyIsTakenAtThisDeskEndsAtItsLimit) {
    TTestDatabase database;
    ASSERT_TRUE(database.Available()) << vorsk::test::NoServer;
    TTempFolder folder;
    const TRecordStoreLocation deskLocation =
        DeskLocation(CreatedStore(database.Host(), database.Name()), folder);
    TLogFile log(folder.File("test.LOG"));
    TDoorlockRecordManager store(deskLocation, &log);
    TSysOption options(folder.File("Option.ini"));
    options.UseNativeDoorlockDb = true;
    options.SaveDoorlockRecord = true;
    const TDateTime older = EncodeDateTime({2024, 3, 1, 13, 50, 0, 0});
    // Far beyond any new card's start, to the millisecond as the store keeps it.
    const TDateTime ahead = EncodeDateTime({2099, 1, 1, 12, 0, 0, 0});
    store.RecordIssue(TRoomStart{"000101", older}, std::nullopt);
    store.RecordIssue(TRoomStart{"000102", older}, std::nullopt);
    store.RecordIssue(TRoomStart{"000103", ahead}, std::nullopt);

    struct TCase {
        const char* name;
        const char* roomNo;
        bool copy;
    };
    const TCase cases[] = {{"a copy", "01", true},
                           {"a new card of a room with an older start", "02", false},
                           {"a new card of a room with a later start", "03", false}};
    doorlock_test::TFakeDoorlock encoder;
    TRoomLocks locks;
    std::vector<std::unique_ptr<TRoomLock>> taken;
    std::vector<std::future<TRoomCardResult>> issues;
    for (const TCase& c : cases) {
        taken.push_back(std::make_unique<TRoomLock>(locks, std::string("0001") + c.roomNo));
        issues.push_back(std::async(std::launch::async, [&, c] {
            TRoomCardRequest request;
            request.RegisterId = std::string("R") + c.roomNo;
            request.RoomBuildingCode = "00";
            request.RoomFloorCode = "01";
            request.RoomNo = c.roomNo;
            request.CheckOutTime = IncMinute(Clock().Now(), 60 * 24);
            request.IsCopy = c.copy;
            return IssueRoomCard(request, &encoder, &store, options, locks);
        }));
    }
    std::vector<TRoomCardResult> results;
    for (size_t i = 0; i < issues.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Far beyond the 4.5 s limit: an issue without one waits for as long as the key is taken.
        const bool ended =
            issues[i].wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!ended) taken.clear();  // lets them end all the same
        ASSERT_TRUE(ended) << "the issue still waits for the room key";
        results.push_back(issues[i].get());
    }
    EXPECT_FALSE(results[0].Issued);
    EXPECT_NE(results[0].Refusal.find("is refused: another issue of the room at this desk"),
              std::string::npos)
        << results[0].Refusal;
    EXPECT_TRUE(results[1].Issued);
    EXPECT_TRUE(results[2].Issued);
    const std::vector<doorlock_test::TIssueCall> calls = encoder.IssueCalls();
    ASSERT_EQ(calls.size(), 2u);
    taken.clear();

    // Once the owner thread has delivered the spool (a bounded wait):
    for (int i = 0; i < 300 && std::filesystem::exists(deskLocation.SpoolFileName); ++i) {
        store.LookUpLastCheckInTime("000199");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(std::filesystem::exists(deskLocation.SpoolFileName));
    EXPECT_EQ(store.LookUpLastCheckInTime("000101").Time, older);
    const TDateTime newStart = calls[0].RoomNo == "02" ? calls[0].StartDate : calls[1].StartDate;
    EXPECT_EQ(store.LookUpLastCheckInTime("000102").Time, newStart);
    EXPECT_EQ(store.LookUpLastCheckInTime("000103").Time, ahead);
    EXPECT_EQ(database.Query("select RegisterId, IsCopy::int from T_IssueCardRecord order by "
                             "RegisterId"),
              (vorsk::test::TRows{{"R01", "1"}, {"R02", "0"}, {"R03", "0"}}));
}

}  // namespace
