// The first steps of the start on hostile program folders: what a crash left beside the
// settings files, and settings files that are not regular files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>

#include "EndedProcess.h"
#include "GlobalsUnit.h"
#include "LogFileUnit.h"
#include "PasswordUnit.h"
#include "StartSequenceUnit.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(StartSequenceTest, StaleTempFilesBesideTheSettingsFilesAreRemovedAtStart) {
    TTempFolder folder("vorsk-start");
    const std::string ended = std::to_string(EndedProcess());
    const std::string option = "[SysOption]\r\nPolicePortNo=9000\r\n";
    WriteBytes(folder.File("Option.ini"), option);
    for (const char* name : {"Option.ini.tmp-", "Install.ini.tmp-"})
        WriteBytes(folder.File(name + ended + "-4"),
                   "[SysOption]\r\nPassword=pbkdf2-sha256$1$a$b\r\n");
    {
        TProcessObjects objects(folder.Folder());
        EXPECT_EQ(SysOption->PolicePortNo, 9000);
    }
    EXPECT_FALSE(fs::exists(folder.File("Option.ini.tmp-" + ended + "-4")));
    EXPECT_FALSE(fs::exists(folder.File("Install.ini.tmp-" + ended + "-4")));
    EXPECT_EQ(ReadBytes(folder.File("Option.ini")), option);
}

// A named pipe as Option.ini or Install.ini is never waited on: the start goes on with the
// defaults.
TEST(StartSequenceTest, NamedPipeAsSettingsFileGivesTheDefaults) {
    for (const char* pipe : {"Option.ini", "Install.ini"}) {
        SCOPED_TRACE(pipe);
        TTempFolder folder("vorsk-start");
        ASSERT_EQ(mkfifo(folder.File(pipe).c_str(), 0600), 0);
        auto started = std::async(std::launch::async, [&] {
            TProcessObjects objects(folder.Folder());
            return std::to_string(SysOption->PolicePortNo) + "," + SysOption->Password;
        });
        if (started.wait_for(30s) != std::future_status::ready) {
            do {  // let the stuck start go: writers come and leave
                int writer = open(folder.File(pipe).c_str(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) close(writer);
            } while (started.wait_for(100ms) != std::future_status::ready);
            ADD_FAILURE() << "the start waited on the named pipe";
        }
        // Option.ini as a pipe is no file: the empty default applies. Install.ini as a pipe
        // is a default that cannot be read: no password, not even an empty one, matches.
        EXPECT_EQ(started.get(),
                  std::string("8885,") +
                      (std::string_view(pipe) == "Install.ini" ? UnreadableDefaultPassword : ""));
        EXPECT_TRUE(fs::is_fifo(folder.File(pipe)));
    }
}

// An Install.ini the server's user cannot read (here a folder in its place, which nobody
// reads as a file, root included) is one log entry at start, and then no password matches,
// the empty one included.
TEST(StartSequenceTest, UnreadableInstallIniIsLoggedAndNoPasswordMatches) {
    TTempFolder folder("vorsk-start");
    fs::create_directory(folder.File("Install.ini"));
    {
        TProcessObjects objects(folder.Folder());
        EXPECT_FALSE(PasswordMatches(SysOption->Password, ""));
        EXPECT_FALSE(PasswordMatches(SysOption->Password, TrimPassword(SysOption->Password)));
    }
    const std::string log = ReadBytes(DailyLogFileName(folder.Folder()));
    EXPECT_NE(log.find(folder.Folder() + "Install.ini cannot be read ("), std::string::npos) << log;
    EXPECT_NE(log.find("no administrator password is accepted"), std::string::npos) << log;
}

}  // namespace
