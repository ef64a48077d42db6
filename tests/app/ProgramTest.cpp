// The real VorskPolice program: its command line, start without the reader library,
// headless start and stop, and the default password command.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "CodePageUnit.h"
#include "PasswordUnit.h"
#include "ServerProcess.h"

namespace {

using namespace vorsk::e2e;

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

// Client.mdb is made only on request, readable by its owner only, and never over an existing
// file; every start opens it, in every mode, and logs one entry when it cannot.
TEST(ProgramTest, CreateRecordStoreOnRequestAndEveryStartOpensIt) {
    TServerProcess server;
    const std::filesystem::path store = server.Folder() / "Client.mdb";
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(server.Stop(), 0);
    std::string log = server.LogBytes();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("unable to open database file"), std::string::npos) << log;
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

}  // namespace
