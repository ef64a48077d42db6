#include <gtest/gtest.h>

#include <atomic>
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
    // The fixture's members are destroyed after TearDown, so the clock has to be uninstalled here,
    // while it still exists.
    void TearDown() override { SetClock(nullptr); }

    static std::string ReadFile(const std::string& path) { return ReadBytes(path); }

    TFixedClock clock_;
    // Must stay declared before folder_, which is initialised from it.
    TTempFolder temp_{"vorsk-log"};
    // File names are appended directly, so the tests count on this text ending with a separator.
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
    // Line breaks and code-page bytes inside an entry are expected in the file unchanged, with one
    // stamp for the whole entry.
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

// A clock that moves on by one second at every reading, from several threads at once.
class TTickingClock final : public TClock {
public:
    TDateTime Now() const override {
        const long tick = ticks_.fetch_add(1);
        return EncodeDateTime({2024, 3, 1, 0, 0, 0, 0}) + static_cast<double>(tick) / 86400.0;
    }

private:
    mutable std::atomic<long> ticks_{0};
};

// Entries from many threads at once: each whole, each thread's in the order it wrote them,
// and all in the order of their stamps.
TEST_F(LogFileTest, ConcurrentWritersLoseNothingAndMixNothing) {
    constexpr int Threads = 8;
    constexpr int EntriesPerThread = 200;
    const std::string padding(3000, 'x');  // large entries make a torn append visible
    TTickingClock ticking;
    SetClock(&ticking);
    TLogFile log(folder_ + "20240301.LOG");

    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < EntriesPerThread; ++i)
                log.WriteLine(std::to_string(t) + "/" + std::to_string(i) + " " + padding);
        });
    for (auto& writer : writers) writer.join();
    SetClock(&clock_);

    std::istringstream content(ReadFile(log.FileName()));
    std::vector<int> nextOfThread(Threads, 0);
    std::string line, previousStamp;
    int lines = 0;
    while (std::getline(content, line)) {
        ++lines;
        ASSERT_GT(line.size(), Stamp.size() + padding.size() + 2) << line.substr(0, 40);
        const std::string stamp = line.substr(0, Stamp.size());
        ASSERT_TRUE(stamp.starts_with("2024-03-0")) << line.substr(0, 40);
        ASSERT_GT(stamp, previousStamp) << "an entry stands after a later one";
        previousStamp = stamp;
        ASSERT_TRUE(line.ends_with(" " + padding + "\r")) << line.substr(0, 40);
        const std::string entry =
            line.substr(Stamp.size(), line.size() - Stamp.size() - padding.size() - 2);
        const std::size_t slash = entry.find('/');
        ASSERT_NE(slash, std::string::npos) << entry;
        const int thread = std::stoi(entry.substr(0, slash));
        ASSERT_TRUE(thread >= 0 && thread < Threads) << entry;
        EXPECT_EQ(std::stoi(entry.substr(slash + 1)), nextOfThread[thread]) << entry;
        ++nextOfThread[thread];
    }
    EXPECT_EQ(lines, Threads * EntriesPerThread);
    EXPECT_EQ(nextOfThread, std::vector<int>(Threads, EntriesPerThread));
}

// Several entries written at once: one stamp for all, in their order, with no entry of
// another thread between them, however many threads write at the same time; none at all
// for an empty list.
TEST_F(LogFileTest, EntriesWrittenAtOnceStandTogetherUnderOneStamp) {
    constexpr int Threads = 6;
    constexpr int GroupsPerThread = 100;
    constexpr int EntriesPerGroup = 5;
    TTickingClock ticking;
    SetClock(&ticking);
    TLogFile log(folder_ + "20240301.LOG");
    log.WriteLines({});
    EXPECT_FALSE(fs::exists(log.FileName()));

    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([&, t] {
            for (int g = 0; g < GroupsPerThread; ++g) {
                if (t == 0) {  // one thread writes single entries in between
                    log.WriteLine("single");
                    continue;
                }
                std::vector<std::string> group;
                for (int e = 0; e < EntriesPerGroup; ++e)
                    group.push_back(std::to_string(t) + "/" + std::to_string(g) + "/" +
                                    std::to_string(e));
                log.WriteLines(group);
            }
        });
    for (auto& writer : writers) writer.join();
    SetClock(&clock_);

    std::istringstream content(ReadFile(log.FileName()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(content, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), GroupsPerThread * (1 + (Threads - 1) * EntriesPerGroup));
    std::vector<int> nextGroupOf(Threads, 0);
    for (std::size_t i = 0; i < lines.size();) {
        const std::string stamp = lines[i].substr(0, Stamp.size());
        const std::string first = lines[i].substr(Stamp.size());
        if (first == "single\r") {
            ++i;
            continue;
        }
        const int thread = std::stoi(first);
        ASSERT_TRUE(thread > 0 && thread < Threads) << lines[i];
        const int group = nextGroupOf[thread]++;
        ASSERT_LE(i + EntriesPerGroup, lines.size());
        for (int e = 0; e < EntriesPerGroup; ++e, ++i)
            ASSERT_EQ(lines[i], stamp + std::to_string(thread) + "/" + std::to_string(group) + "/" +
                                    std::to_string(e) + "\r");
    }
    std::vector<int> allGroups(Threads, GroupsPerThread);
    allGroups[0] = 0;
    EXPECT_EQ(nextGroupOf, allGroups);
}

// The file taken away while the server runs (removed, or renamed by someone rotating logs,
// perhaps with another file put in its place): the next entry goes into the file of the
// start day's name, created anew (0640) when there is none, and nothing more into the old.
TEST_F(LogFileTest, AFileTakenAwayIsOpenedAgainByItsName) {
    struct TCase {
        const char* name;
        bool renamed;               // else removed
        const char* putInItsPlace;  // nullptr: nothing
        std::string expected;       // the named file after the second entry
    };
    const TCase cases[] = {
        {"removed", false, nullptr, "2024-03-01 14:05:09 second\r\n"},
        {"renamed away", true, nullptr, "2024-03-01 14:05:09 second\r\n"},
        {"replaced", true, "someone else's\r\n",
         "someone else's\r\n2024-03-01 14:05:09 second\r\n"},
        {"removed and replaced", false, "", "2024-03-01 14:05:09 second\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = folder_ + c.name + ".LOG";
        const std::string old = name + ".1";
        TLogFile log(name);
        log.WriteLine("first");
        if (c.renamed)
            fs::rename(name, old);
        else
            fs::remove(name);
        if (c.putInItsPlace) std::ofstream(name, std::ios::binary) << c.putInItsPlace;
        log.WriteLine("second");
        EXPECT_EQ(ReadFile(name), c.expected);
        if (!c.putInItsPlace) {
            EXPECT_EQ(fs::status(name).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
        if (c.renamed) {
            EXPECT_EQ(ReadFile(old), "2024-03-01 14:05:09 first\r\n");
        }
        log.WriteLine("third");
        EXPECT_EQ(ReadFile(name), c.expected + "2024-03-01 14:05:09 third\r\n");
    }
}

// The file renamed away while threads write: every entry stands whole in the old file or in
// the new one, once; an entry begun after the rename returned is in the new file.
TEST_F(LogFileTest, AFileRenamedWhileThreadsWriteLosesNoEntry) {
    constexpr int Threads = 8;
    constexpr int Before = 50;  // entries per thread before the rename is known
    constexpr int After = 20;   // entries per thread begun after it returned
    const std::string name = folder_ + "20240301.LOG";
    const std::string old = name + ".1";
    TLogFile log(name);
    std::atomic<int> started{0};
    std::atomic<bool> renamed{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < Before; ++i) {
                log.WriteLine(std::to_string(t) + "/" + std::to_string(i));
                if (i == 0) ++started;
            }
            while (!renamed) std::this_thread::yield();
            for (int i = 0; i < After; ++i)
                log.WriteLine(std::to_string(t) + "/after" + std::to_string(i));
        });
    while (started < Threads) std::this_thread::yield();
    fs::rename(name, old);
    renamed = true;
    for (auto& writer : writers) writer.join();

    std::set<std::string> seen;
    for (const std::string& file : {old, name}) {
        std::istringstream content(ReadFile(file));
        std::string line;
        while (std::getline(content, line)) {
            ASSERT_TRUE(line.starts_with(Stamp) && line.ends_with("\r")) << line;
            const std::string entry = line.substr(Stamp.size(), line.size() - Stamp.size() - 1);
            EXPECT_TRUE(seen.insert(entry).second) << "twice: " << entry;
            if (file == old) {
                EXPECT_EQ(entry.find("after"), std::string::npos) << entry;
            }
        }
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(Threads * (Before + After)));
}

TEST_F(LogFileTest, UnwritableFolderLosesTheEntryQuietly) {
    // A plain file stands where the first path needs a folder, so opening the log below it fails.
    // The temporary stream closes at the end of this statement.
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

class TSettableClock final : public TClock {
public:
    TDateTime Now() const override { return now; }
    TDateTime now = 0;
};

// The stamp is written digit by digit; it reads as FormatTimeStamp writes it, every field
// at its width.
TEST_F(LogFileTest, StampsEveryFieldAtItsWidth) {
    TSettableClock clock;
    SetClock(&clock);
    struct TCase {
        TDateTimeParts parts;
        std::string stamp;
    };
    // Milliseconds are cut from the stamp: 23:59:59.999 stays at 23:59:59 and does not round up
    // into the next year.
    const TCase cases[] = {
        {{2024, 3, 1, 14, 5, 9, 0}, "2024-03-01 14:05:09"},
        {{2026, 12, 31, 23, 59, 59, 999}, "2026-12-31 23:59:59"},
        {{2000, 10, 9, 0, 0, 0, 0}, "2000-10-09 00:00:00"},
        {{987, 1, 2, 3, 4, 5, 0}, "0987-01-02 03:04:05"},
        {{1, 1, 1, 12, 30, 7, 500}, "0001-01-01 12:30:07"},
        {{9999, 11, 20, 10, 11, 12, 0}, "9999-11-20 10:11:12"},
    };
    const std::string name = folder_ + "stamps.LOG";
    TLogFile log(name);
    std::string expected;
    for (const TCase& entry : cases) {
        clock.now = EncodeDateTime(entry.parts);
        // Ties FormatTimeStamp to the literal first, so the log and that function cannot agree on
        // a wrong stamp.
        ASSERT_EQ(FormatTimeStamp(clock.now), entry.stamp);
        log.WriteLine("x");
        expected += entry.stamp + " x\r\n";
    }
    // A day count beyond the year 9999 or before the year 0, should a clock ever give one,
    // is written as FormatTimeStamp has it.
    for (TDateTime beyond : {2'990'000.5, -700'000.25}) {
        clock.now = beyond;
        log.WriteLine("y");
        expected += FormatTimeStamp(beyond) + " y\r\n";
    }
    EXPECT_EQ(ReadFile(name), expected);
    // The local clock dies when this function returns, before TearDown runs, so the fixture's
    // clock is installed again.
    SetClock(&clock_);
}

}  // namespace
