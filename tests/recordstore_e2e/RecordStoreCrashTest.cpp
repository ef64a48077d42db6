// The record store through a crash: the real VorskPolice --headless --mode doorlock with the
// simulated encoder, both store settings on, killed with SIGKILL in the middle of a load of
// "IssueCard" requests. Afterwards the file is sound, and every request that was answered
// has its issue record and its room, as the answer said.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "IssueRequest.h"
#include "ServerProcess.h"
#include "StoreQueries.h"
#include "StoringDesk.h"

using vorsk::test::CreateRecordStore;
using vorsk::test::Element;
using vorsk::test::ExchangeRequest;
using vorsk::test::PutSimulatedEncoder;
using vorsk::test::SimulatedEncoderArguments;
using vorsk::test::Sqlite3;
using vorsk::test::StoringDeskOptions;
using vorsk::test::TExchangeResult;
using vorsk::test::TServerProcess;

namespace {

// One answered request as the client saw it, kept whatever its result code, to be compared with
// the stored rows once the server is dead.
struct TAnswer {
    std::string registerId, roomKey, cardNo;
};

TEST(RecordStoreCrash, EveryAnsweredIssueIsStoredAfterAKill) {
    constexpr int Clients = 16;
    constexpr int MostPerClient = 200;
    constexpr int AnsweredBeforeKill = 60;

    TServerProcess server(StoringDeskOptions());
    PutSimulatedEncoder(server, "[Card]\nNextCardNo=5000\n");
    const std::filesystem::path store = server.Folder() / "Client.mdb";
    ASSERT_EQ(CreateRecordStore(server), 0);
    ASSERT_TRUE(server.Start(SimulatedEncoderArguments(server))) << server.Describe();

    std::atomic<int> answered{0};
    std::atomic<bool> killed{false};
    // Sized before the threads start, and each client touches only its own element, so these
    // vectors need no lock until the join.
    std::vector<std::vector<TAnswer>> answers(Clients);
    std::vector<int> refusedAnswers(Clients, 0), unanswered(Clients, 0);
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < MostPerClient && !killed; ++i) {
                // MostPerClient is below 1000, so no two clients share a number: client 2's
                // request 5 asks for room 2005 as R2005.
                const std::string room = std::to_string(c * 1000 + i);
                const std::string registerId = "R" + room;
                const TExchangeResult result =
                    ExchangeRequest(server.Port(), IssueRequest(registerId, room));
                // A whole answer ends with a zero byte. Without it the PMS was told nothing, so
                // the request is counted but not looked for in the store.
                if (result.bytes.empty() || result.bytes.back() != '\0') {
                    ++unanswered[c];
                    continue;
                }
                if (Element(result.bytes, "ResultCode") != "200") ++refusedAnswers[c];
                answers[c].push_back({registerId, "0001" + room, Element(result.bytes, "CardNo")});
                ++answered;
            }
        });
    // Bounded wait for the load to be well under way; then the kill, with requests in flight.
    for (int i = 0; i < 60000 && answered < AnsweredBeforeKill; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(kill(server.Pid(), SIGKILL), 0);
    // Set only after the kill, so that the clients keep sending up to it. Setting it earlier would
    // let them run dry and leave no request to cut off.
    killed = true;
    for (std::thread& client : clients) client.join();
    // Death by a signal is expected as 128 plus its number, here 137, so a server that ended in
    // another way fails the test.
    EXPECT_EQ(server.WaitForExit(), 128 + SIGKILL);

    ASSERT_GE(answered.load(), AnsweredBeforeKill) << server.Describe();
    int lost = 0;
    for (int count : unanswered) lost += count;
    EXPECT_GE(lost, 1) << "no request was cut off by the kill";
    EXPECT_EQ(refusedAnswers, std::vector<int>(Clients, 0));

    // SQLite recovers what a dead writer left behind when the file is next read, so this checks
    // the recovered file.
    EXPECT_EQ(Sqlite3(store, "pragma integrity_check"), "ok\n");
    std::map<std::string, std::string> records;  // RegisterId -> "CardNo|RoomNo"
    const std::string rows = Sqlite3(store,
                                     "select RegisterId, CardNo, RoomNo from "
                                     "T_IssueCardRecord");
    for (size_t from = 0, end; (end = rows.find('\n', from)) != std::string::npos; from = end + 1) {
        const std::string row = rows.substr(from, end - from);
        // Split at the first bar only: "R2005|5003|00012005" gives the key R2005 and the value
        // "5003|00012005".
        records[row.substr(0, row.find('|'))] = row.substr(row.find('|') + 1);
    }
    const std::string rooms = Sqlite3(store, "select RoomNo from T_Room");
    int missingRecords = 0, missingRooms = 0;
    // The check goes from answers to rows, not back: a request may be stored and the kill come
    // before its answer, so extra rows are no failure.
    for (const std::vector<TAnswer>& mine : answers)
        for (const TAnswer& answer : mine) {
            const auto record = records.find(answer.registerId);
            if (record == records.end() || record->second != answer.cardNo + "|" + answer.roomKey) {
                if (++missingRecords <= 5)
                    ADD_FAILURE() << answer.registerId << " card " << answer.cardNo
                                  << " answered, stored: "
                                  << (record == records.end() ? "nothing" : record->second);
            }
            // The key must fill a whole line, as room 5's "00015" is also the beginning of room
            // 5000's "00015000". The first line has no newline before it, hence the second test,
            // which matches only at position 0.
            if (rooms.find("\n" + answer.roomKey + "\n") == std::string::npos &&
                rooms.rfind(answer.roomKey + "\n", 0) != 0)
                ++missingRooms;
        }
    EXPECT_EQ(missingRecords, 0);
    EXPECT_EQ(missingRooms, 0);
}

}  // namespace
