// The real VorskPolice program: its command line, start without the reader library,
// headless start and stop, and the default password command.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "CodePageUnit.h"
#include "PasswordUnit.h"
#include "ServerProcess.h"
#include "SysOptionUnit.h"

namespace {

using namespace vorsk::test;

TEST(ProgramTest, HeadlessStartsAndStopsWithTheLinesOnStandardOutput) {
    TServerProcess server;
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(ExchangeRequest(server.Port(), "").bytes.back(), '\0');
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Stdout(), "公安接口监听服务器已经启动...\n接口监听服务器已经停止。\n");
}

TEST(ProgramTest, WithoutTheReaderLibraryItRefusesToStart) {
    TServerProcess server;
    std::filesystem::remove(server.Folder() / "libVorsk.so");
    ASSERT_TRUE(server.Start({}, false));
    const auto status = server.WaitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_NE(server.Stderr().find("libVorsk.so"), std::string::npos) << server.Describe();
    EXPECT_EQ(server.Stdout(), "");
}

TEST(ProgramTest, HelpAndUnknownArguments) {
    TServerProcess help;
    ASSERT_TRUE(help.Start({"--help"}, false));
    EXPECT_EQ(help.WaitForExit(), 0);
    EXPECT_NE(help.Stdout().find("--headless"), std::string::npos);

    TServerProcess wrong;
    ASSERT_TRUE(wrong.Start({"--bogus"}, false));
    EXPECT_EQ(wrong.WaitForExit(), 2);
    EXPECT_NE(wrong.Stderr().find("--bogus"), std::string::npos);
}

// The "Max open files" soft and hard limits of a running process.
std::pair<std::string, std::string> OpenFileLimits(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream fields(line.substr(sizeof "Max open files" - 1));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

TEST(ProgramTest, TheStartRaisesTheOpenFileLimitToTheHardLimit) {
    rlimit inherited{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &inherited), 0);
    ASSERT_GT(inherited.rlim_max, rlim_t{256});
    rlimit lowered{256, inherited.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    TServerProcess server;
    testing::AssertionResult started = server.Start();
    setrlimit(RLIMIT_NOFILE, &inherited);
    ASSERT_TRUE(started);
    auto [soft, hard] = OpenFileLimits(server.Pid());
    EXPECT_NE(soft, "256");
    if (hard == "unlimited")  // then as far as the kernel lets one process go
        EXPECT_EQ(soft + "\n", ReadFileBytes("/proc/sys/fs/nr_open"));
    else
        EXPECT_EQ(soft, hard);
    EXPECT_EQ(server.Stop(), 0);
}

// A stop that has to abandon an exchange (here a card read that takes a minute) says so on
// standard error and ends with a non-zero status, so that a service manager can tell.
TEST(ProgramTest, HeadlessStopThatAbandonsAThreadSaysSoAndFails) {
    TServerProcess::TOptions options;
    options.vorskSimIni = "[Reader]\nReadDelayMs=60000\n";
    TServerProcess server(options);
    ASSERT_TRUE(server.Start());
    TRawClient client;
    ASSERT_TRUE(client.Connect(server.Port()));
    ASSERT_TRUE(client.Send(std::string("<PoliceRequest/>\0", 17)));
    const std::string received = Cp("收到消息");
    for (int i = 0; i < 600 && server.LogBytes().find(received) == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_NE(server.LogBytes().find(received), std::string::npos) << server.Describe();

    EXPECT_EQ(server.Stop(), 1);
    EXPECT_NE(server.Stderr().find("Terminate Thread Timeout"), std::string::npos)
        << server.Describe();
    EXPECT_EQ(server.Stdout(), "公安接口监听服务器已经启动...\n接口监听服务器已经停止。\n");
}

TEST(ProgramTest, SetDefaultPasswordReadsStandardInput) {
    TServerProcess server;
    const std::string folder = server.Folder().string() + "/";
    const std::string command =
        "printf 'Night Desk 9\\n' | '" + folder + "VorskPolice' --set-default-password 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string stored = InstallationDefaultPassword(folder);
    EXPECT_TRUE(IsPasswordHash(stored));
    EXPECT_TRUE(PasswordMatches(stored, "Night Desk 9"));
    EXPECT_EQ(ReadFileBytes(server.Folder() / "Install.ini").find("Night"), std::string::npos);
}

// --check beside the installation's own running server (after a restart, an upgrade): its
// port is a note, not a problem; the same port held by another program stays a problem.
TEST(ProgramTest, CheckBesideTheRunningServerNotesItsPort) {
    TServerProcess server;
    const std::string folder = server.Folder().string() + "/";
    const std::string port = std::to_string(server.Port());
    const auto check = [&] {
        const std::string output = (server.Folder().parent_path() / "check.out").string();
        const std::string command = "'" + folder + "VorskPolice' --check >'" + output + "' 2>&1";
        const int status = std::system(command.c_str());
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(output));
    };

    ASSERT_TRUE(server.Start());
    const auto [running, runningOutput] = check();
    EXPECT_NE(runningOutput.find("  note     port " + port +
                                 " (PolicePortNo) is in use by the running VorskPolice (process " +
                                 std::to_string(server.Pid()) + ")\n"),
              std::string::npos)
        << runningOutput;
    EXPECT_EQ(runningOutput.find("PROBLEM"), std::string::npos) << runningOutput;
    EXPECT_EQ(running, 0) << runningOutput;
    EXPECT_EQ(server.Stop(), 0);

    // Another program on the port.
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.Port());
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    const auto [held, heldOutput] = check();
    ::close(other);
    EXPECT_NE(heldOutput.find("  PROBLEM  port " + port + " (PolicePortNo) cannot be bound: "),
              std::string::npos)
        << heldOutput;
    EXPECT_EQ(held, 1) << heldOutput;
}

// A start without Client.mdb writes one entry naming the file and the mode: in the police and
// member card modes, which do not use the store, a note that nothing needs it; in the door
// lock mode what is lost and how to create it, in place of the store's own open failure.
TEST(ProgramTest, MissingRecordStoreIsOneEntryNamingTheFileAndTheMode) {
    struct TCase {
        const char* Mode;
        const char* PortKey;
        const char* Entry;  // after "There is no door lock record store <folder>/Client.mdb: "
        int Entries;
    };
    const TCase cases[] = {
        {"police", "PolicePortNo", "the police interface does not need it", 1},
        {"member", "MemberPortNo", "the member card interface does not need it", 1},
        {"doorlock", "DoorlockPortNo",
         "the door lock interface keeps no room's start time and no issued card until it is "
         "created with VorskPolice --create-record-store",
         1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Mode);
        TServerProcess::TOptions options;
        options.portKey = c.PortKey;
        TServerProcess server(options);
        ASSERT_TRUE(server.Start({"--mode", c.Mode}));
        ASSERT_EQ(server.Stop(), 0);
        const std::string log = server.LogBytes();
        EXPECT_NE(log.find(" There is no door lock record store " + server.Folder().string() +
                           "/Client.mdb: " + c.Entry + "\r\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.Entries) << log;
        EXPECT_FALSE(std::filesystem::exists(server.Folder() / "Client.mdb"));
    }
}

// Client.mdb is made only on request, readable by its owner only, and never over an existing
// file; every start opens it, in every mode.
TEST(ProgramTest, CreateRecordStoreOnRequestAndEveryStartOpensIt) {
    TServerProcess server;
    const std::filesystem::path store = server.Folder() / "Client.mdb";
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(server.Stop(), 0);
    std::string log = server.LogBytes();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_FALSE(std::filesystem::exists(store));

    const std::string command = "'" + (server.Folder() / "VorskPolice").string() +
                                "' --create-record-store >/dev/null 2>'" +
                                (server.Folder() / "errors.txt").string() + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFileBytes(server.Folder() / "errors.txt");
    EXPECT_EQ(std::filesystem::status(store).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string created = ReadFileBytes(store);

    status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(ReadFileBytes(server.Folder() / "errors.txt").find("exists already"),
              std::string::npos);
    EXPECT_EQ(ReadFileBytes(store), created);

    std::filesystem::remove_all(server.Folder() / "errors.txt");
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.LogBytes(), log) << "the start with a store logged something";
}

// The daily log (guests' ID numbers and addresses), the settings and install files (password
// hashes) and the reader's card files are created closed to others, whatever the umask.
TEST(ProgramTest, FilesWithPersonalDataOrSecretsAreCreatedClosedToOthers) {
    const mode_t savedMask = ::umask(0);
    TServerProcess::TOptions options;
    options.vorskSimIni = "[Card]\nName=A\nSex=1\nNation=01\n";
    TServerProcess server(options);
    const std::string folder = server.Folder().string() + "/";
    ASSERT_TRUE(server.Start());
    const std::string response = ExchangeRequest(server.Port(), "").bytes;
    EXPECT_NE(response.find("<Guest"), std::string::npos) << response;  // the card was read
    EXPECT_EQ(server.Stop(), 0);
    const std::string command = "printf 'Night Desk 9\\n' | '" + folder +
                                "VorskPolice' --set-default-password >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove(folder + "Option.ini");
    TSysOption(folder + "Option.ini").Save();
    ::umask(savedMask);

    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(server.Folder()))
        if (entry.path().extension() == ".LOG") log = entry.path().filename().string();
    ASSERT_FALSE(log.empty()) << server.Describe();
    const struct {
        std::string name;
        mode_t mode;
    } cases[] = {{log, 0640},
                 {"Option.ini", 0600},
                 {"Install.ini", 0600},
                 {"tt.txt", 0600},
                 {"tt.bmp", 0600}};
    for (const auto& c : cases) {
        struct stat status {};
        ASSERT_EQ(::stat((folder + c.name).c_str(), &status), 0) << c.name;
        EXPECT_EQ(status.st_mode & 0777, c.mode) << c.name;
    }
}

}  // namespace
