// A backup of the record store while the server runs: the real VorskPolice --headless --mode
// doorlock with the simulated encoder, both store settings on, under a load of "IssueCard"
// requests from a few PMS threads, and VorskPolice --backup-record-store FILE from the same
// program folder meanwhile. The copy is sound and holds every issue answered before the
// command began; put in place with the server stopped, it gives copy cards their rooms'
// starts as kept in it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IssueRequest.h"
#include "ServerProcess.h"
#include "StoreQueries.h"
#include "StoringDesk.h"
#include "TempFolder.h"

using vorsk::test::CreateRecordStore;
using vorsk::test::Element;
using vorsk::test::ExchangeRequest;
using vorsk::test::PutSimulatedEncoder;
using vorsk::test::ReadFileBytes;
using vorsk::test::SimulatedEncoderArguments;
using vorsk::test::Sqlite3;
using vorsk::test::StoringDeskOptions;
using vorsk::test::TExchangeResult;
using vorsk::test::TServerProcess;

namespace {

struct TAnswer {
    std::string registerId, room, cardNo;
};

// The rows of the sqlite3 shell's output as "first column" -> "the other columns".
std::map<std::string, std::string> RowsByFirstColumn(const std::string& output) {
    std::map<std::string, std::string> rows;
    for (size_t from = 0, end; (end = output.find('\n', from)) != std::string::npos;
         from = end + 1) {
        const std::string row = output.substr(from, end - from);
        const size_t bar = row.find('|');
        rows[row.substr(0, bar)] = bar == std::string::npos ? "" : row.substr(bar + 1);
    }
    return rows;
}

// The last journal line of an IssueCard call for the room (as the PMS names it), or "".
std::string LastIssueLine(const std::string& journal, const std::string& room) {
    std::string found;
    for (size_t from = 0, end; (end = journal.find('\n', from)) != std::string::npos;
         from = end + 1) {
        const std::string line = journal.substr(from, end - from);
        if (line.find(" IssueCard ") != std::string::npos &&
            line.find("RoomNo=\"" + room + "\"") != std::string::npos)
            found = line;
    }
    return found;
}

TEST(RecordStoreBackup, ACopyTakenUnderLoadHoldsEveryAnsweredIssueAndRestores) {
    constexpr int Clients = 4;
    constexpr int MostPerClient = 300;
    constexpr int AnsweredBeforeBackup = 40;

    TServerProcess server(StoringDeskOptions());
    PutSimulatedEncoder(server, "[Card]\nNextCardNo=7000\n");
    const std::filesystem::path program = server.Folder() / "VorskPolice";
    const std::filesystem::path store = server.Folder() / "Client.mdb";
    ASSERT_EQ(CreateRecordStore(server), 0);
    const std::vector<std::string> serverArguments = SimulatedEncoderArguments(server);
    ASSERT_TRUE(server.Start(serverArguments)) << server.Describe();

    std::mutex mutex;
    std::vector<TAnswer> answers;  // guarded by mutex
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < MostPerClient && !stop; ++i) {
                const std::string room = std::to_string(100 + c * 1000 + i);
                const std::string registerId = "R" + room;
                const TExchangeResult result =
                    ExchangeRequest(server.Port(), IssueRequest(registerId, room));
                if (Element(result.bytes, "ResultCode") != "200") {
                    ++refused;
                    continue;
                }
                const std::lock_guard lock(mutex);
                answers.push_back({registerId, room, Element(result.bytes, "CardNo")});
            }
        });
    const auto answeredCount = [&] {
        const std::lock_guard lock(mutex);
        return answers.size();
    };
    for (int i = 0; i < 60000 && answeredCount() < AnsweredBeforeBackup; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Every issue answered by now must be in the copy; the load goes on meanwhile.
    std::vector<TAnswer> before;
    {
        const std::lock_guard lock(mutex);
        before = answers;
    }
    TTempFolder workFolder("vorsk-backup-work");
    const std::filesystem::path copy = workFolder.Path() / "Client-backup.mdb";
    const std::string command = "cd '" + workFolder.Path().string() + "' && '" + program.string() +
                                "' --backup-record-store Client-backup.mdb >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    const size_t answeredDuringBackup = answeredCount() - before.size();
    stop = true;
    for (std::thread& client : clients) client.join();

    ASSERT_GE(before.size(), static_cast<size_t>(AnsweredBeforeBackup)) << server.Describe();
    EXPECT_EQ(refused.load(), 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << ReadFileBytes(workFolder.Path() / "err.txt");
    EXPECT_NE(ReadFileBytes(workFolder.Path() / "out.txt").find("integrity check ok"),
              std::string::npos);
    struct stat copyStatus {};
    ASSERT_EQ(stat(copy.c_str(), &copyStatus), 0);
    EXPECT_EQ(copyStatus.st_mode & 07777, 0600u);
    RecordProperty("AnsweredBeforeBackup", static_cast<int>(before.size()));
    RecordProperty("AnsweredDuringBackup", static_cast<int>(answeredDuringBackup));

    EXPECT_EQ(Sqlite3(copy, "pragma integrity_check"), "ok\n");
    const std::map<std::string, std::string> records = RowsByFirstColumn(
        Sqlite3(copy, "select RegisterId, CardNo, RoomNo from T_IssueCardRecord"));
    const std::map<std::string, std::string> starts =
        RowsByFirstColumn(Sqlite3(copy, "select RoomNo, LastCheckInTime from T_Room"));
    int missing = 0;
    for (const TAnswer& answer : before) {
        const auto record = records.find(answer.registerId);
        const bool stored = record != records.end() &&
                            record->second == answer.cardNo + "|0001" + answer.room &&
                            starts.count("0001" + answer.room) == 1;
        if (!stored && ++missing <= 5)
            ADD_FAILURE() << answer.registerId << " card " << answer.cardNo
                          << " answered before the backup, in the copy: "
                          << (record == records.end() ? "nothing" : record->second);
    }
    EXPECT_EQ(missing, 0) << "of " << before.size();

    // The restore: the server stopped, the copy put in place of Client.mdb.
    ASSERT_EQ(server.Stop(), 0) << server.Describe();
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(store.string() + suffix);
    std::filesystem::rename(copy, store);
    ASSERT_TRUE(server.Start(serverArguments)) << server.Describe();

    // A new card starts when it is written (less DelayMinutes), to the millisecond: a copy
    // that started now instead would differ.
    const TAnswer& restored = before.front();
    const std::string keptStart = starts.at("0001" + restored.room);
    ASSERT_EQ(keptStart.size(), std::string("yyyy-MM-dd HH:mm:ss.zzz").size()) << keptStart;
    const TExchangeResult result =
        ExchangeRequest(server.Port(), IssueRequest("RC" + restored.room, restored.room, true));
    EXPECT_EQ(Element(result.bytes, "ResultCode"), "200") << result.bytes;
    const std::string line =
        LastIssueLine(ReadFileBytes(server.Folder() / "DoorlockSim.journal"), restored.room);
    EXPECT_NE(line.find("IsCopy=1"), std::string::npos) << line;
    // The copy card starts at the room's start kept in the backup, not now.
    EXPECT_NE(line.find("StartDate=" + keptStart), std::string::npos)
        << line << "\nkept start " << keptStart;
    EXPECT_NE(line.find("StartTime=" + keptStart), std::string::npos) << line;
}

// A backup that cannot be made says why on standard error and ends with a failure status,
// which a backup script relies on (its message alone goes unread by cron): no store, a file
// that exists already (left as it was), a folder that does not exist.
TEST(RecordStoreBackup, AFailedBackupEndsWithAFailureStatus) {
    struct TCase {
        const char* name;
        bool withStore;
        const char* file;  // relative to the working folder
        bool existing;     // the file is there already
    };
    const TCase cases[] = {{"no record store", false, "copy.mdb", false},
                           {"an existing file", true, "copy.mdb", true},
                           {"a missing folder", true, "missing/copy.mdb", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TServerProcess server(StoringDeskOptions());
        if (c.withStore) {
            ASSERT_EQ(CreateRecordStore(server), 0);
        }
        TTempFolder workFolder("vorsk-backup-work");
        const std::filesystem::path copy = workFolder.Path() / c.file;
        if (c.existing) WriteBytes(copy.string(), "kept");
        const std::string command = "cd '" + workFolder.Path().string() + "' && '" +
                                    (server.Folder() / "VorskPolice").string() +
                                    "' --backup-record-store " + c.file + " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 0);
        EXPECT_NE(ReadFileBytes(workFolder.Path() / "err.txt").find("no backup made"),
                  std::string::npos)
            << ReadFileBytes(workFolder.Path() / "err.txt");
        EXPECT_EQ(ReadFileBytes(copy), c.existing ? "kept" : "");
    }
}

}  // namespace
