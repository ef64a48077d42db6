// The spool's delivery through a crash: issue records and rooms' starts kept in the spool
// while Client.mdb was missing, then a store put in place, and the server killed with SIGKILL
// again and again while it delivers the spool at its start. Afterwards every answered issue
// is stored exactly once, every room's start is its card's, and the file is sound.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "IssueRequest.h"
#include "ServerProcess.h"
#include "StoreQueries.h"
#include "StoringDesk.h"

using vorsk::test::CreateRecordStore;
using vorsk::test::ExchangeRequest;
using vorsk::test::PutSimulatedEncoder;
using vorsk::test::SimulatedEncoderArguments;
using vorsk::test::Sqlite3;
using vorsk::test::StoringDeskOptions;
using vorsk::test::TServerProcess;

namespace {

namespace fs = std::filesystem;

TEST(SpoolDeliveryKill, NothingLostAndNothingTwice) {
    constexpr int Issues = 150;
    constexpr int Kills = 6;
    TServerProcess server(StoringDeskOptions());
    PutSimulatedEncoder(server, "[Card]\nNextCardNo=1\n[Encoder]\nMemoryOnly=1\n");
    const std::vector<std::string> arguments = SimulatedEncoderArguments(server);
    ASSERT_TRUE(server.Start(arguments)) << server.Describe();
    for (int i = 0; i < Issues; ++i) {
        const std::string room = std::to_string(100 + i);
        const std::string answer =
            ExchangeRequest(server.Port(), IssueRequest("R" + room, room)).bytes;
        ASSERT_NE(answer.find("<ResultCode>200</ResultCode>"), std::string::npos) << answer;
    }
    EXPECT_EQ(server.Stop(), 0);
    ASSERT_TRUE(fs::exists(server.Folder() / "IssueCardRecords.spool"));
    ASSERT_EQ(CreateRecordStore(server), 0);

    // Each start delivers the spool in the background, in chunks of one transaction each, then
    // removes it: killed before, during or after a commit, or between the last commit and the
    // removal.
    for (int k = 0; k < Kills; ++k) {
        ASSERT_TRUE(server.Start(arguments, false)) << server.Describe();
        std::this_thread::sleep_for(std::chrono::milliseconds(15 * k));
        ASSERT_EQ(kill(server.Pid(), SIGKILL), 0);
        EXPECT_EQ(server.WaitForExit(), 128 + SIGKILL);
    }
    ASSERT_TRUE(server.Start(arguments)) << server.Describe();
    // The delivery goes on while the server answers (a bounded wait).
    for (int i = 0; i < 600 && server.LogBytes().find("Delivered the spool") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.Stop(), 0);

    const fs::path store = server.Folder() / "Client.mdb";
    EXPECT_EQ(Sqlite3(store, "pragma integrity_check"), "ok\n");
    EXPECT_EQ(Sqlite3(store, "select count(*), count(distinct RegisterId) from T_IssueCardRecord"),
              std::to_string(Issues) + "|" + std::to_string(Issues) + "\n");
    // Every room has one row, at the start of its card.
    EXPECT_EQ(Sqlite3(store,
                      "select count(*) from T_Room r join T_IssueCardRecord c on "
                      "c.RoomNo = r.RoomNo and c.LastCheckInTime = r.LastCheckInTime"),
              std::to_string(Issues) + "\n");
    EXPECT_FALSE(fs::exists(server.Folder() / "IssueCardRecords.spool"));
}

}  // namespace
