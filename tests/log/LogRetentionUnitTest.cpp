// Deletion of old daily logs, with a set clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "DateTimeUnit.h"
#include "LogFileUnit.h"
#include "LogRetentionUnit.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Today is 2024-03-10 in every case.
TDateTime Today() { return EncodeDateTime({2024, 3, 10, 9, 30, 0, 0}); }

// Files lying in the folder before each case: daily logs of several ages and names that look
// like daily logs but are not.
const std::vector<std::string> Files = {
    "20240310.LOG",      // today
    "20240309.LOG",      // 1 day old
    "20240308.LOG",      // 2 days
    "20240307.LOG",      // 3 days
    "20240210.LOG",      // 29 days
    "20231231.LOG",      // 70 days
    "20240311.LOG",      // tomorrow (a clock set back): never old
    "20240230.LOG",      // no such day
    "20240101.log",      // not the program's name form
    "20240101.LOG.bak",  // a copy someone made
    "2024010.LOG",       // seven digits
    "Option.ini",
};

std::set<std::string> Remaining(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(LogRetentionTest, DeletesOnlyDailyLogsOlderThanTheDaysToKeep) {
    const struct {
        int32_t keepDays;
        std::set<std::string> deleted;
    } cases[] = {
        {0, {}},
        {-1, {}},
        {1, {"20240308.LOG", "20240307.LOG", "20240210.LOG", "20231231.LOG"}},
        {2, {"20240307.LOG", "20240210.LOG", "20231231.LOG"}},
        {29, {"20231231.LOG"}},
        {30, {"20231231.LOG"}},
        {70, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keepDays);
        TTempFolder temp("vorsk-retention");
        for (const std::string& name : Files) WriteBytes(temp.File(name), "x");
        fs::create_directory(temp.Path() / "20200101.LOG");  // a folder is not a log
        // Nor is a link named like an old log, whether it leads to a file or nowhere: it and
        // what it leads to stay.
        fs::create_symlink(temp.Path() / "Option.ini", temp.Path() / "20240101.LOG");
        fs::create_symlink(temp.Path() / "gone", temp.Path() / "20240102.LOG");
        TLogFile log(temp.File("20240310.LOG"));

        TLogRetention retention(temp.Folder(), c.keepDays, &log);
        const std::vector<std::string> deleted = retention.RunIfNewDay(Today());

        EXPECT_EQ(std::set<std::string>(deleted.begin(), deleted.end()), c.deleted);
        std::set<std::string> expected(Files.begin(), Files.end());
        for (const std::string& name : c.deleted) expected.erase(name);
        expected.insert({"20200101.LOG", "20240101.LOG", "20240102.LOG"});
        EXPECT_EQ(Remaining(temp.Path()), expected);
        if (c.deleted.empty())
            EXPECT_EQ(ReadBytes(temp.File("20240310.LOG")), "x");
        else
            EXPECT_NE(ReadBytes(temp.File("20240310.LOG")).find("daily log"), std::string::npos);
    }
}

TEST(LogRetentionTest, RunsOnceADay) {
    TTempFolder temp("vorsk-retention");
    TLogRetention retention(temp.Folder(), 1, nullptr);
    EXPECT_TRUE(retention.RunIfNewDay(Today()).empty());

    // A log that became old later the same day waits for the next day's run.
    WriteBytes(temp.File("20240308.LOG"), "x");
    EXPECT_TRUE(retention.RunIfNewDay(Today() + 0.4).empty());
    EXPECT_TRUE(fs::exists(temp.Path() / "20240308.LOG"));

    const std::vector<std::string> nextDay = retention.RunIfNewDay(Today() + 1);
    EXPECT_EQ(nextDay, std::vector<std::string>{"20240308.LOG"});
    EXPECT_FALSE(fs::exists(temp.Path() / "20240308.LOG"));
}

}  // namespace
