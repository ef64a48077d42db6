// The record store under faults, end to end: the real VorskPolice --headless --mode doorlock
// with the simulated encoder, both store settings on, and Client.mdb locked by another
// program, removed, replaced by a backup or by a file that is no database, or read-only while
// the server runs. For each: a new card and two copies while the fault lasts (what the PMS is
// answered, the start the encoder was given, the log), then, once the fault has ended, every
// answered issue stored exactly once, every room's kept start its last new card's start, and
// a sound file.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IssueRequest.h"
#include "ServerProcess.h"
#include "StoreQueries.h"

using vorsk::e2e::BinFile;
using vorsk::e2e::Element;
using vorsk::e2e::ExchangeRequest;
using vorsk::e2e::ReadFileBytes;
using vorsk::e2e::Sqlite3;
using vorsk::e2e::TServerProcess;

namespace {

namespace fs = std::filesystem;

// A sqlite3 shell that holds the file's write lock from construction to destruction, as a
// person in the middle of "begin immediate" does.
class TLockHolder {
public:
    explicit TLockHolder(const fs::path& file) {
        shell_ = popen(("sqlite3 -batch '" + file.string() + "' >/dev/null 2>&1").c_str(), "w");
        if (shell_ == nullptr) return;
        std::fputs("begin immediate;\ninsert into T_Room values ('LOCK', NULL);\n", shell_);
        std::fflush(shell_);
        // A bounded wait until another connection finds the lock taken.
        for (int i = 0; i < 300; ++i) {
            if (Sqlite3(file, "begin immediate; rollback;").find("locked") != std::string::npos)
                return;
            usleep(10'000);
        }
        ADD_FAILURE() << "the sqlite3 shell did not take the lock";
    }
    ~TLockHolder() {
        if (shell_ == nullptr) return;
        std::fputs("rollback;\n.quit\n", shell_);
        pclose(shell_);
    }
    TLockHolder(const TLockHolder&) = delete;
    TLockHolder& operator=(const TLockHolder&) = delete;

private:
    FILE* shell_ = nullptr;
};

// The start the encoder was given for the issue of registerId ("(none)" when it was not
// asked).
std::string JournalStart(const TServerProcess& server, const std::string& registerId) {
    const std::string journal = ReadFileBytes(server.Folder() / "DoorlockSim.journal");
    const size_t call = journal.find("IssueCard RegisterId=\"" + registerId + "\"");
    if (call == std::string::npos) return "(none)";
    const size_t start = journal.find("StartDate=", call);
    return journal.substr(start + 10, journal.find(' ', start + 10) - start - 10);
}

struct TFaultCase {
    const char* Name;
    // Begins the fault in the program folder; what it gives back ends it when destroyed.
    std::function<std::shared_ptr<void>(TServerProcess&)> Begin;
    // Whether a copy of a room issued before the fault gets its kept start (else it is
    // refused: the store cannot give it).
    bool KeptStartReadable;
    const char* Logged;  // part of the log while the fault lasts
};

std::shared_ptr<void> Ends(std::function<void()> end) {
    return std::shared_ptr<void>(nullptr, [end](void*) { end(); });
}

void CreateStore(const TServerProcess& server) {
    const std::string create = "'" + (server.Folder() / "VorskPolice").string() +
                               "' --create-record-store >/dev/null 2>&1";
    ASSERT_EQ(std::system(create.c_str()), 0);
}

std::vector<TFaultCase> Cases() {
    return {
        {"LockedByAnotherProgram",
         [](TServerProcess& server) {
             return std::shared_ptr<void>(std::make_shared<TLockHolder>(server.Folder() / "Client.mdb"));
         },
         true, "database is locked"},
        {"Removed",
         [](TServerProcess& server) {
             fs::remove(server.Folder() / "Client.mdb");
             return Ends([&server] { CreateStore(server); });
         },
         false, "was removed while the program ran"},
        {"ReplacedByABackup",
         [](TServerProcess& server) {
             const fs::path backup = server.Folder() / "backup.mdb";
             Sqlite3(server.Folder() / "Client.mdb", "vacuum into '" + backup.string() + "'");
             // Stored after the backup was taken: in the server's -wal, never in the backup.
             ExchangeRequest(server.Port(), IssueRequest("X1", "09"));
             fs::rename(backup, server.Folder() / "Client.mdb");
             return Ends([] {});
         },
         true, "was replaced while the program ran"},
        {"ReplacedByAFileThatIsNoDatabase",
         [](TServerProcess& server) {
             const fs::path junk = server.Folder() / "junk";
             server.WriteFile("junk", std::string(8192, 'x'));
             fs::rename(junk, server.Folder() / "Client.mdb");
             return Ends([&server] {
                 fs::remove(server.Folder() / "Client.mdb");
                 CreateStore(server);
             });
         },
         false, "file is not a database"},
        {"MadeReadOnly",
         [](TServerProcess& server) {
             fs::permissions(server.Folder() / "Client.mdb", fs::perms::owner_read);
             return Ends([&server] {
                 fs::permissions(server.Folder() / "Client.mdb",
                                 fs::perms::owner_read | fs::perms::owner_write);
             });
         },
         true, "attempt to write a readonly database"},
    };
}

class RecordStoreFaultTest : public testing::TestWithParam<TFaultCase> {};

TEST_P(RecordStoreFaultTest, NoCopyWithAnotherStartAndNoAnsweredIssueLost) {
    const TFaultCase& c = GetParam();
    if (std::string(c.Name) == "MadeReadOnly" && geteuid() == 0)
        GTEST_SKIP() << "root writes a read-only file; the store's own tests make the file "
                        "read-only through their file layer";
    TServerProcess::TOptions options;
    options.portKey = "DoorlockPortNo";
    options.optionIniExtra =
        "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n";
    TServerProcess server(options);
    server.WriteFile("libDoorlockSim.so", ReadFileBytes(BinFile("libDoorlockSim.so")));
    server.WriteFile("DoorlockSim.ini", "[Card]\nNextCardNo=100\n");
    CreateStore(server);
    ASSERT_TRUE(server.Start(
        {"--mode", "doorlock", "--driver", (server.Folder() / "libDoorlockSim.so").string()}))
        << server.Describe();
    const auto issue = [&](const std::string& registerId, const std::string& room, bool copy) {
        const std::string answer = ExchangeRequest(server.Port(), IssueRequest(registerId, room, copy)).bytes;
        // The card number of an issued card, or 0 for none.
        return Element(answer, "ResultCode") + (Element(answer, "CardNo") == "0" ? " 0" : " card");
    };

    EXPECT_EQ(issue("A1", "01", false), "200 card");
    const std::string startA = JournalStart(server, "A1");
    {
        const std::shared_ptr<void> fault = c.Begin(server);
        EXPECT_EQ(issue("B1", "02", false), "200 card") << server.Describe();
        const std::string startB = JournalStart(server, "B1");
        // The copy of the new card starts with it, whether its start is stored or spooled.
        EXPECT_EQ(issue("B2", "02", true), "200 card");
        EXPECT_EQ(JournalStart(server, "B2"), startB);
        if (c.KeptStartReadable) {
            EXPECT_EQ(issue("A2", "01", true), "200 card");
            EXPECT_EQ(JournalStart(server, "A2"), startA);
        } else {
            EXPECT_EQ(issue("A2", "01", true), "500 0");
            EXPECT_EQ(JournalStart(server, "A2"), "(none)");
            EXPECT_NE(server.LogBytes().find("The copy card for room 000101 is refused"),
                      std::string::npos)
                << server.Describe();
        }
        EXPECT_NE(server.LogBytes().find(c.Logged), std::string::npos) << server.Describe();
    }
    // A new card after the fault: the spool goes to the store before it.
    EXPECT_NE(issue("C1", "03", false).substr(0, 3), "500");
    EXPECT_EQ(server.Stop(), 0);

    const fs::path store = server.Folder() / "Client.mdb";
    EXPECT_EQ(Sqlite3(store, "pragma integrity_check"), "ok\n");
    const std::string records =
        Sqlite3(store, "select RegisterId, count(*) from T_IssueCardRecord group by RegisterId "
                       "order by RegisterId");
    const bool backup = std::string(c.Name) == "ReplacedByABackup";
    // The backup was taken after A1; X1, stored after it, is not in it.
    EXPECT_EQ(records, backup ? "A1|1\nA2|1\nB1|1\nB2|1\nC1|1\n"
                              : (c.KeptStartReadable ? "A1|1\nA2|1\nB1|1\nB2|1\nC1|1\n"
                                                     : "A2|1\nB1|1\nB2|1\nC1|1\n"))
        << server.Describe();
    const std::string rooms = Sqlite3(store, "select RoomNo from T_Room order by RoomNo");
    EXPECT_NE(rooms.find("000102\n"), std::string::npos) << rooms;
    EXPECT_EQ(Sqlite3(store, "select count(*) from T_Room where RoomNo = '000102' and "
                             "LastCheckInTime = (select LastCheckInTime from T_IssueCardRecord "
                             "where RegisterId = 'B1')"),
              "1\n");
    EXPECT_FALSE(fs::exists(server.Folder() / "IssueCardRecords.spool"));
}

INSTANTIATE_TEST_SUITE_P(Faults, RecordStoreFaultTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TFaultCase>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
