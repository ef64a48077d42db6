// Front desks that share one PostgreSQL record store: two real VorskPolice --headless --mode
// doorlock servers with the simulated encoder, each in its own folder, on one database of
// the test server; and a desk whose PostgreSQL stops and starts again, in the middle of a
// load of "IssueCard" requests and between a new card and its copies.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IssueRequest.h"
#include "ServerProcess.h"
#include "SharedDesk.h"
#include "StoreQueries.h"
#include "StoringDesk.h"
#include "TempFolder.h"
#include "TestPostgreSql.h"

using vorsk::test::Answered200;
using vorsk::test::CommandOutput;
using vorsk::test::Element;
using vorsk::test::ExchangeRequest;
using vorsk::test::JournalStart;
using vorsk::test::PutSimulatedEncoder;
using vorsk::test::ReadFileBytes;
using vorsk::test::SimulatedEncoderArguments;
using vorsk::test::StoringDeskOptions;
using vorsk::test::TDesk;
using vorsk::test::TExchangeResult;
using vorsk::test::TOwnServer;
using vorsk::test::TRows;
using vorsk::test::TServerProcess;
using vorsk::test::TTestDatabase;

namespace {

class SharedRecordStore : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(database_.Available()) << vorsk::test::NoServer;
        ASSERT_EQ(deskA_.CreateRecordStore(), 0);
        ASSERT_TRUE(deskA_.Start()) << deskA_.Server().Describe();
        ASSERT_TRUE(deskB_.Start()) << deskB_.Server().Describe();
    }
    TTestDatabase database_;
    TDesk deskA_{database_.OptionSection(), 1000};
    TDesk deskB_{database_.OptionSection(), 5000};
};

TEST_F(SharedRecordStore, ACopyAtDeskBStartsAtTheTimeOfDeskAsNewCard) {
    ASSERT_TRUE(Answered200(deskA_.Issue("R1", "01", false))) << deskA_.Server().Describe();
    // The clock moves on: a copy that took its own "now" would start later.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(Answered200(deskB_.Issue("R2", "01", true))) << deskB_.Server().Describe();

    const std::vector<std::string> startsA = deskA_.CardStarts(), startsB = deskB_.CardStarts();
    ASSERT_EQ(startsA.size(), 1u);
    ASSERT_EQ(startsB.size(), 1u);
    EXPECT_EQ(startsB[0], startsA[0]);
    EXPECT_EQ(database_.Query("select RoomNo, LastCheckInTime from T_Room"),
              (TRows{{"000101", startsA[0]}}));
    EXPECT_EQ(database_.Query("select RegisterId, CardNo, LastCheckInTime, IsCopy from "
                              "T_IssueCardRecord order by RegisterId"),
              (TRows{{"R1", "1000", startsA[0], "0"}, {"R2", "5000", startsA[0], "1"}}));
}

// 16 simultaneous copies at each desk for a room the store does not know: one desk adds the
// room, every other copy at either desk starts at its time.
TEST_F(SharedRecordStore, SimultaneousCopiesAtTwoDesksShareOneRoomAndOneStart) {
    constexpr int PerDesk = 16;
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (TDesk* desk : {&deskA_, &deskB_})
        for (int i = 0; i < PerDesk; ++i)
            clients.emplace_back([&, desk, i] {
                const std::string id = (desk == &deskA_ ? "A" : "B") + std::to_string(i);
                if (Answered200(desk->Issue(id, "02", true))) ++answered;
            });
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(answered.load(), 2 * PerDesk);

    std::vector<std::string> starts = deskA_.CardStarts();
    const std::vector<std::string> startsB = deskB_.CardStarts();
    starts.insert(starts.end(), startsB.begin(), startsB.end());
    ASSERT_EQ(starts.size(), static_cast<size_t>(2 * PerDesk));
    EXPECT_EQ(std::set<std::string>(starts.begin(), starts.end()).size(), 1u);
    EXPECT_EQ(database_.Query("select RoomNo, LastCheckInTime from T_Room"),
              (TRows{{"000102", starts[0]}}));
    EXPECT_EQ(database_.Query("select count(*), count(distinct LastCheckInTime) from "
                              "T_IssueCardRecord"),
              (TRows{{std::to_string(2 * PerDesk), "1"}}));
}

// --check names the shared store and says whether it can be used: tables missing, in
// order, the database gone.
TEST(SharedRecordStoreCheck, CheckSaysWhetherTheStoreCanBeUsed) {
    TTestDatabase database;
    ASSERT_TRUE(database.Available()) << vorsk::test::NoServer;
    TDesk desk(database.OptionSection(), 1);
    const std::string store = "record store: the PostgreSQL database " + database.Name() + " on " +
                              database.Host() + " as vorsk";
    EXPECT_NE(desk.Check().find("  PROBLEM  " + store +
                                " cannot be used: the tables T_Room and T_IssueCardRecord are "
                                "missing\n"),
              std::string::npos)
        << desk.Check();
    ASSERT_EQ(desk.CreateRecordStore(), 0);
    EXPECT_NE(desk.Check().find("  ok       " + store + " is reachable\n"), std::string::npos)
        << desk.Check();
    // Records the database refused wait in the rejected file for somebody to look at them.
    const std::filesystem::path rejected = desk.Server().Folder() / "IssueCardRecords.rejected";
    WriteBytes(rejected.string(), "a record\nanother\n");
    EXPECT_NE(desk.Check().find("  PROBLEM  " + store + " is reachable; " + rejected.string() +
                                " holds 2 issue records the database refused (the daily log "
                                "says why)\n"),
              std::string::npos)
        << desk.Check();
    std::filesystem::remove(rejected);
    database.Drop();
    const std::string output = desk.Check();
    EXPECT_NE(output.find("  PROBLEM  " + store + " cannot be used: "), std::string::npos)
        << output;
    EXPECT_NE(output.find("does not exist"), std::string::npos) << output;
}

// A PostgreSQL server of the test's own, stopped at once (as in a crash) in the middle of a
// load and started again: every request is answered, and afterwards every answered issue is
// in the store exactly once, the ones answered meanwhile delivered from the spool.
TEST(SharedRecordStoreOutage, EveryAnsweredIssueIsStoredOnceAfterTheServerIsBack) {
    constexpr int Clients = 8;
    constexpr int PerClient = 40;
    constexpr int AnsweredBeforeHalt = 40;
    constexpr int AnsweredWhileHalted = 40;

    TOwnServer server;
    ASSERT_FALSE(server.Host().empty());
    TDesk desk(server.OptionSection(), 1);
    ASSERT_EQ(desk.CreateRecordStore(), 0);
    ASSERT_TRUE(desk.Start()) << desk.Server().Describe();

    std::atomic<int> answered{0};
    std::vector<std::vector<std::string>> answeredIds(Clients);
    std::vector<int> unanswered(Clients, 0);
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < PerClient; ++i) {
                const std::string room = std::to_string(c * 1000 + i);
                const TExchangeResult result = desk.Issue("R" + room, room, false);
                if (result.bytes.empty() || result.bytes.back() != '\0') {
                    ++unanswered[c];
                    continue;
                }
                answeredIds[c].push_back("R" + room);
                ++answered;
            }
        });
    for (int i = 0; i < 60000 && answered < AnsweredBeforeHalt; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(server.Halt());
    const int atHalt = answered;
    for (int i = 0; i < 60000 && answered < atHalt + AnsweredWhileHalted; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(server.Resume());
    for (std::thread& client : clients) client.join();

    EXPECT_EQ(unanswered, std::vector<int>(Clients, 0));
    EXPECT_EQ(answered.load(), Clients * PerClient);
    // The spool is offered to the store every few seconds: a bounded wait for it to go.
    const std::filesystem::path spool = desk.Server().Folder() / "IssueCardRecords.spool";
    for (int i = 0; i < 600 && std::filesystem::exists(spool); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(spool));

    std::map<std::string, int> stored;
    for (const std::vector<std::string>& row : vorsk::test::Rows(
             server.Host(), "vorsk",
             "select RegisterId, count(*) from T_IssueCardRecord group by RegisterId"))
        stored[row[0]] = std::stoi(row[1]);
    int missing = 0, twice = 0;
    for (const std::vector<std::string>& ids : answeredIds)
        for (const std::string& id : ids) {
            if (stored[id] == 0) ++missing;
            if (stored[id] > 1) ++twice;
        }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(twice, 0);
    EXPECT_EQ(stored.size(), static_cast<size_t>(answered.load()));
    const std::string log = desk.Server().LogBytes();
    EXPECT_NE(log.find("is kept in the spool"), std::string::npos);
    EXPECT_NE(log.find("Delivered the spool"), std::string::npos);
}

}  // namespace

// The fault table's PostgreSQL row: the server stopped (as in a crash) while the desk runs.
// A new card is answered "200" and its start waits in the spool, where this desk's copy of
// the room finds it; a copy of a room issued before cannot get its kept start and is refused
// without the encoder being asked. Once the server is back, every answered issue is stored
// exactly once and the room's kept start is its new card's.
TEST(SharedRecordStoreOutage, NoCopyWithAnotherStartWhileTheServerIsStopped) {
    TOwnServer server;
    ASSERT_FALSE(server.Host().empty());
    TDesk desk(server.OptionSection(), 1);
    ASSERT_EQ(desk.CreateRecordStore(), 0);
    ASSERT_TRUE(desk.Start()) << desk.Server().Describe();
    const std::filesystem::path folder = desk.Server().Folder();
    const auto issue = [&](const std::string& registerId, const std::string& room, bool copy) {
        const std::string answer = desk.Issue(registerId, room, copy).bytes;
        return Element(answer, "ResultCode") + (Element(answer, "CardNo") == "0" ? " 0" : " card");
    };

    EXPECT_EQ(issue("A1", "01", false), "200 card");
    ASSERT_TRUE(server.Halt());
    EXPECT_EQ(issue("B1", "02", false), "200 card") << desk.Server().Describe();
    const std::string startB = JournalStart(folder, "B1");
    EXPECT_EQ(issue("B2", "02", true), "200 card");
    EXPECT_EQ(JournalStart(folder, "B2"), startB);
    EXPECT_EQ(issue("A2", "01", true), "500 0");
    EXPECT_EQ(JournalStart(folder, "A2"), "(none)");
    const std::string log = desk.Server().LogBytes();
    EXPECT_NE(log.find("The copy card for room 000101 is refused"), std::string::npos) << log;
    EXPECT_NE(log.find("is kept in the spool"), std::string::npos) << log;
    ASSERT_TRUE(server.Resume());

    // The spool is offered to the store every few seconds: a bounded wait for it to go.
    const std::filesystem::path spool = folder / "IssueCardRecords.spool";
    for (int i = 0; i < 600 && std::filesystem::exists(spool); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(spool));
    EXPECT_EQ(issue("C1", "03", false), "200 card");
    EXPECT_EQ(desk.Server().Stop(), 0);

    const auto rows = [&](const std::string& sql) {
        return vorsk::test::Rows(server.Host(), "vorsk", sql);
    };
    EXPECT_EQ(rows("select RegisterId, count(*) from T_IssueCardRecord group by RegisterId "
                   "order by RegisterId"),
              (TRows{{"A1", "1"}, {"A2", "1"}, {"B1", "1"}, {"B2", "1"}, {"C1", "1"}}));
    EXPECT_EQ(rows("select RoomNo, LastCheckInTime from T_Room where RoomNo = '000102'"),
              (TRows{{"000102", startB}}));
    EXPECT_EQ(rows("select LastCheckInTime from T_IssueCardRecord where RegisterId = 'B2'"),
              (TRows{{startB}}));
}
