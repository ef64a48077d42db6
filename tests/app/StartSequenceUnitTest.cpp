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

#include "EndedProcess.h"
#include "GlobalsUnit.h"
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
        EXPECT_EQ(started.get(), "8885,");
        EXPECT_TRUE(fs::is_fifo(folder.File(pipe)));
    }
}

}  // namespace
