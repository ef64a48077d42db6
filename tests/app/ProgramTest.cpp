// The real VorskPolice program: its command line, start without the reader library,
// headless start and stop, and the default password command.
#include <gtest/gtest.h>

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

}  // namespace
