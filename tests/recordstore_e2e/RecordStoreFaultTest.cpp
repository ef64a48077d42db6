// The record store under faults, end to end: the real VorskPolice --headless --mode doorlock
// with the simulated encoder, both store settings on, and Client.mdb locked by another
// program, removed, replaced by a backup or by a file that is no database, or on a full disk
// while the server runs, or read-only from the server's start. For each: a new card and two copies
// while the fault lasts (what the PMS is answered, the start the encoder was given, the log), then,
// once the fault has ended, every answered issue stored exactly once, every copy at its room's
// start, every room's kept start its last new card's start, and a sound file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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
using vorsk::test::JournalStart;
using vorsk::test::PutSimulatedEncoder;
using vorsk::test::SimulatedEncoderArguments;
using vorsk::test::Sqlite3;
using vorsk::test::StoringDeskOptions;
using vorsk::test::TServerProcess;

namespace {

namespace fs = std::filesystem;

// A sqlite3 shell that holds the file's write lock from construction to destruction, as a
// person in the middle of "begin immediate" does.
class TLockHolder {
public:
    explicit TLockHolder(const fs::path& file) {
        shell_ = popen(("sqlite3 -batch '" + file.string() + "' >/dev/null 2>&1").c_str(), "w");
        if (shell_ == nullptr) return;
        // With a busy timeout of its own, should the server be writing at that moment.
        std::fputs(".timeout 5000\nbegin immediate;\ninsert into T_Room values ('LOCK', NULL);\n",
                   shell_);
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

// The program folder on a small tmpfs of its own from construction to destruction, so that a
// test can fill the disk that holds everything the program writes. Root only.
class TOwnDisk {
public:
    explicit TOwnDisk(const fs::path& folder) : folder_(folder) {
        const fs::path aside = folder.string() + ".aside";
        fs::rename(folder, aside);
        fs::create_directory(folder);
        uintmax_t size = 8u << 20;
        for (const fs::directory_entry& entry : fs::directory_iterator(aside))
            size += entry.file_size();
        const std::string options = "size=" + std::to_string(size) + ",mode=0700";
        if (::mount("vorsk-e2e", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            refused_ = errno == EPERM;
            error_ = std::strerror(errno);
            fs::remove(folder);
            fs::rename(aside, folder);
            return;
        }
        mounted_ = true;
        for (const fs::directory_entry& entry : fs::directory_iterator(aside))
            fs::copy(entry.path(), folder / entry.path().filename());
        fs::remove_all(aside);
    }
    ~TOwnDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    TOwnDisk(const TOwnDisk&) = delete;
    TOwnDisk& operator=(const TOwnDisk&) = delete;

    // Empty when mounted, else why not.
    const std::string& Error() const { return error_; }
    // Whether the system refused root the mount (a container without the right to mount).
    bool Refused() const { return refused_; }

private:
    fs::path folder_;
    bool mounted_ = false;
    bool refused_ = false;
    std::string error_;
};

// Fills the disk of folder with one file until not one more byte fits; the file is removed
// when what it gives back is destroyed.
std::shared_ptr<void> FillDisk(const fs::path& folder) {
    const fs::path filler = folder / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    const std::string block(1 << 20, 'x');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    if (fd >= 0) ::close(fd);
    return std::shared_ptr<void>(nullptr, [filler](void*) { fs::remove(filler); });
}

struct TFaultCase {
    const char* Name;
    // Begins the fault in the program folder; what it gives back ends it when destroyed.
    std::function<std::shared_ptr<void>(TServerProcess&)> Begin;
    // Whether a copy of a room issued before the fault gets its kept start (else it is
    // refused: the store cannot give it).
    bool KeptStartReadable;
    const char* Logged;  // part of the log (or of standard error) while the fault lasts
    // The program folder on a disk of its own (root only). The encoder then keeps its state
    // in memory and writes no journal, since a full disk would fail its own files: the
    // starts it was given are read from the issue records afterwards.
    bool OwnDisk = false;
};

std::shared_ptr<void> Ends(std::function<void()> end) {
    return std::shared_ptr<void>(nullptr, [end](void*) { end(); });
}

// Makes file read-only, or writable again: for root, whom permissions do not stop, with the
// immutable attribute. SQLite gives the -wal and -shm it creates the file's permissions:
// making it writable again, as a person must, makes them writable too.
void MakeReadOnly(const fs::path& file, bool readOnly) {
    if (geteuid() != 0) {
        const fs::perms perms =
            readOnly ? fs::perms::owner_read : fs::perms::owner_read | fs::perms::owner_write;
        fs::permissions(file, perms);
        for (const char* suffix : {"-wal", "-shm"})
            if (!readOnly && fs::exists(file.string() + suffix))
                fs::permissions(file.string() + suffix, perms);
        return;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (set) {
        flags = readOnly ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    EXPECT_TRUE(set) << "the immutable attribute of " << file << ": " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
}

testing::AssertionResult StartServer(TServerProcess& server) {
    return server.Start(SimulatedEncoderArguments(server));
}

void CreateStore(const TServerProcess& server) { ASSERT_EQ(CreateRecordStore(server), 0); }

std::vector<TFaultCase> Cases() {
    return {
        {"LockedByAnotherProgram",
         [](TServerProcess& server) {
             return std::shared_ptr<void>(
                 std::make_shared<TLockHolder>(server.Folder() / "Client.mdb"));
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
        {"ReadOnlyFromTheStart",
         [](TServerProcess& server) {
             // Permissions bind at opening: the server starts again on the read-only file.
             EXPECT_EQ(server.Stop(), 0);
             MakeReadOnly(server.Folder() / "Client.mdb", true);
             EXPECT_TRUE(StartServer(server)) << server.Describe();
             return Ends([&server] { MakeReadOnly(server.Folder() / "Client.mdb", false); });
         },
         true, "can only be read"},
        {"DiskFull", [](TServerProcess& server) { return FillDisk(server.Folder()); }, true,
         "database or disk is full", true},
    };
}

class RecordStoreFaultTest : public testing::TestWithParam<TFaultCase> {};

TEST_P(RecordStoreFaultTest, NoCopyWithAnotherStartAndNoAnsweredIssueLost) {
    const TFaultCase& c = GetParam();
    if (c.OwnDisk && geteuid() != 0)
        GTEST_SKIP() << "a disk of its own is a tmpfs mount, for root only; the store's own "
                        "tests fill the disk through their file layer";
    TServerProcess server(StoringDeskOptions());
    std::unique_ptr<TOwnDisk> disk;
    if (c.OwnDisk) {
        disk = std::make_unique<TOwnDisk>(server.Folder());
        if (disk->Refused())
            GTEST_SKIP() << "this system lets not even root mount a tmpfs; the store's own tests "
                            "fill the disk through their file layer";
        ASSERT_EQ(disk->Error(), "") << "no tmpfs could be mounted";
    }
    PutSimulatedEncoder(server, std::string("[Card]\nNextCardNo=100\n") +
                                    (c.OwnDisk ? "[Encoder]\nMemoryOnly=1\n" : ""));
    CreateStore(server);
    ASSERT_TRUE(StartServer(server)) << server.Describe();
    const auto issue = [&](const std::string& registerId, const std::string& room, bool copy) {
        const std::string answer =
            ExchangeRequest(server.Port(), IssueRequest(registerId, room, copy)).bytes;
        // The card number of an issued card, or 0 for none.
        return Element(answer, "ResultCode") + (Element(answer, "CardNo") == "0" ? " 0" : " card");
    };
    // The start the encoder was given, where its journal tells.
    const auto journalStart = [&](const std::string& registerId) {
        return c.OwnDisk ? std::string("(no journal)") : JournalStart(server.Folder(), registerId);
    };

    EXPECT_EQ(issue("A1", "01", false), "200 card");
    const std::string startA = journalStart("A1");
    {
        const std::shared_ptr<void> fault = c.Begin(server);
        EXPECT_EQ(issue("B1", "02", false), "200 card") << server.Describe();
        const std::string startB = journalStart("B1");
        // The copy of the new card starts with it, whether its start is stored or spooled.
        EXPECT_EQ(issue("B2", "02", true), "200 card");
        EXPECT_EQ(journalStart("B2"), startB);
        if (c.KeptStartReadable) {
            EXPECT_EQ(issue("A2", "01", true), "200 card");
            EXPECT_EQ(journalStart("A2"), startA);
        } else {
            EXPECT_EQ(issue("A2", "01", true), "500 0");
            EXPECT_EQ(journalStart("A2"), c.OwnDisk ? "(no journal)" : "(none)");
            EXPECT_NE(server.LogBytes().find("The copy card for room 000101 is refused"),
                      std::string::npos)
                << server.Describe();
        }
        EXPECT_NE((server.LogBytes() + server.Stderr()).find(c.Logged), std::string::npos)
            << server.Describe();
    }
    // A new card after the fault: the spool goes to the store before it, or, after a lock
    // that made the store slow, it goes behind the spool, which the next attempt delivers
    // (a bounded wait).
    EXPECT_NE(issue("C1", "03", false).substr(0, 3), "500");
    for (int i = 0; i < 600 && fs::exists(server.Folder() / "IssueCardRecords.spool"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.Stop(), 0);

    const fs::path store = server.Folder() / "Client.mdb";
    EXPECT_EQ(Sqlite3(store, "pragma integrity_check"), "ok\n");
    const std::string records =
        Sqlite3(store,
                "select RegisterId, count(*) from T_IssueCardRecord group by RegisterId "
                "order by RegisterId");
    const bool backup = std::string(c.Name) == "ReplacedByABackup";
    // The backup was taken after A1; X1, stored after it, is not in it.
    EXPECT_EQ(records, backup ? "A1|1\nA2|1\nB1|1\nB2|1\nC1|1\n"
                              : (c.KeptStartReadable ? "A1|1\nA2|1\nB1|1\nB2|1\nC1|1\n"
                                                     : "A2|1\nB1|1\nB2|1\nC1|1\n"))
        << server.Describe();
    // Each copy's record holds the start its card was given: its new card's.
    const auto sameStart = [&](const std::string& copy, const std::string& card) {
        return Sqlite3(store,
                       "select count(*) from T_IssueCardRecord c, T_IssueCardRecord n "
                       "where c.RegisterId = '" +
                           copy + "' and n.RegisterId = '" + card +
                           "' and c.LastCheckInTime = n.LastCheckInTime");
    };
    EXPECT_EQ(sameStart("B2", "B1"), "1\n");
    if (c.KeptStartReadable) {
        EXPECT_EQ(sameStart("A2", "A1"), "1\n");
    }
    const std::string rooms = Sqlite3(store, "select RoomNo from T_Room order by RoomNo");
    EXPECT_NE(rooms.find("000102\n"), std::string::npos) << rooms;
    EXPECT_EQ(Sqlite3(store,
                      "select count(*) from T_Room where RoomNo = '000102' and "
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
