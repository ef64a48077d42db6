#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CodePageUnit.h"
#include "DateTimeUnit.h"
#include "LogFileUnit.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

class TFixedClock final : public TClock {
public:
    TDateTime Now() const override { return EncodeDateTime({2024, 3, 1, 14, 5, 9, 0}); }
};

class LogFileTest : public testing::Test {
protected:
    void SetUp() override { SetClock(&clock_); }
    void TearDown() override { SetClock(nullptr); }

    static std::string ReadFile(const std::string& path) { return ReadBytes(path); }

    TFixedClock clock_;
    TTempFolder temp_{"vorsk-log"};
    const std::string folder_ = temp_.Folder();
};

constexpr std::string_view Stamp = "2024-03-01 14:05:09 ";

TEST_F(LogFileTest, EntriesAreStampedLinesInTheFileOfTheDay) {
    const std::string name = DailyLogFileName(folder_);
    EXPECT_EQ(name, folder_ + "20240301.LOG");

    TLogFile log(name);
    EXPECT_FALSE(fs::exists(name));  // creation opens nothing
    log.WriteLine("abc");
    EXPECT_EQ(ReadFile(name), "2024-03-01 14:05:09 abc\r\n");

    log.WriteLine("");
    const std::string received = Cp("收到消息: ") + "\r\n<Request>\xbf\xa8</Request>";
    log.WriteLine(received);
    EXPECT_EQ(ReadFile(name),
              "2024-03-01 14:05:09 abc\r\n"
              "2024-03-01 14:05:09 \r\n"
              "2024-03-01 14:05:09 " +
                  received + "\r\n");

    // A later run of the same day appends.
    TLogFile laterRun(name);
    laterRun.WriteLine("again");
    EXPECT_TRUE(ReadFile(name).ends_with("\r\n2024-03-01 14:05:09 again\r\n"));
}

TEST_F(LogFileTest, ConcurrentWritersLoseNothingAndMixNothing) {
    constexpr int Threads = 8;
    constexpr int EntriesPerThread = 200;
    const std::string padding(3000, 'x');  // large entries make a torn append visible
    TLogFile log(DailyLogFileName(folder_));

    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < EntriesPerThread; ++i)
                log.WriteLine(std::to_string(t) + "/" + std::to_string(i) + " " + padding);
        });
    for (auto& writer : writers) writer.join();

    std::istringstream content(ReadFile(log.FileName()));
    std::set<std::string> seen;
    std::string line;
    int lines = 0;
    while (std::getline(content, line)) {
        ++lines;
        ASSERT_TRUE(line.starts_with(Stamp)) << line.substr(0, 40);
        ASSERT_TRUE(line.ends_with(" " + padding + "\r")) << line.substr(0, 40);
        seen.insert(line.substr(Stamp.size(), line.size() - Stamp.size() - padding.size() - 2));
    }
    EXPECT_EQ(lines, Threads * EntriesPerThread);
    EXPECT_EQ(seen.size(), static_cast<size_t>(Threads * EntriesPerThread));
}

TEST_F(LogFileTest, UnwritableFolderLosesTheEntryQuietly) {
    std::ofstream(folder_ + "NotAFolder") << "plain file";
    for (const std::string& name :
         {folder_ + "NotAFolder/20240301.LOG", folder_ + "Missing/20240301.LOG"}) {
        SCOPED_TRACE(name);
        TLogFile log(name);
        EXPECT_NO_THROW(log.WriteLine("lost"));
        EXPECT_FALSE(fs::exists(name));
    }
    // A log that is a folder takes no entry either.
    fs::create_directory(folder_ + "20240301.LOG");
    EXPECT_NO_THROW(TLogFile(folder_ + "20240301.LOG").WriteLine("lost"));
}

}  // namespace
