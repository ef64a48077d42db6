// The spool of issue records: values that survive the line form, the order of appends, a
// cut-off or damaged line, the file's permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "CodePageUnit.h"
#include "FaultyRecordStoreEnv.h"
#include "RecordSpoolUnit.h"
#include "TempFolder.h"

namespace {

// Builds a record from the values the tests vary; the rest are fixed. The card number is the
// lowest signed 64-bit value, kept as text, and the room number holds Chinese characters put
// through Cp. The milliseconds go into both the last check-in time and OpratingTime.
TIssueCardRecord Record(std::string registerId, std::string guest, bool copy, int ms) {
    return {std::move(registerId),
            "-9223372036854775808",
            Cp("东楼0101"),
            1,
            EncodeDateTime({2024, 3, 1, 13, 50, 0, ms}),
            EncodeDateTime({2024, 3, 1, 14, 0, 0, 0}),
            EncodeDateTime({2024, 3, 3, 12, 30, 0, 0}),
            copy,
            std::move(guest),
            EncodeDateTime({2024, 3, 1, 14, 5, 9, ms})};
}

// Joins the ten fields of a record into one string, so that two lists compare with a single
// EXPECT_EQ and a mismatch prints readably.
std::vector<std::string> Keys(const std::vector<TIssueCardRecord>& records) {
    std::vector<std::string> keys;
    for (const TIssueCardRecord& r : records)
        keys.push_back(r.RegisterId + "|" + r.CardNo + "|" + r.RoomNo + "|" +
                       std::to_string(r.CardType) + "|" + std::to_string(r.LastCheckInTime) + "|" +
                       std::to_string(r.CheckInTime) + "|" + std::to_string(r.CheckOutTime) + "|" +
                       (r.IsCopy ? "1" : "0") + "|" + r.GuestName + "|" +
                       std::to_string(r.OpratingTime));
    return keys;
}

class RecordSpoolTest : public testing::Test {
protected:
    // Must stay ahead of spool_, whose initializer asks it for the file name; members are built in
    // the order they are declared.
    TTempFolder folder_;
    TRecordSpool spool_{folder_.File("IssueCardRecords.spool")};
};

TEST_F(RecordSpoolTest, RecordsComeBackWholeAndInOrder) {
    // Values that could break a line-based form: an empty first field, a tab, line feed, carriage
    // return and backslash inside a field, and an empty guest. The guest ending in a backslash and
    // the letter t must not come back as a tab.
    const std::vector<TIssueCardRecord> records = {
        Record("", "Test", true, 1),
        Record("a\tb\nc\rd\\e", Cp("张三") + "\\t", false, 999),
        Record("R-17", "", true, 0),
    };
    EXPECT_FALSE(spool_.Exists());
    // Reading before the first append gives no records instead of failing.
    EXPECT_TRUE(spool_.Read().Records().empty());
    for (const TIssueCardRecord& record : records) spool_.Append(record);
    struct stat status {};
    ASSERT_EQ(stat(spool_.FileName().c_str(), &status), 0);
    // The mask keeps the set-id and sticky bits too, so exactly owner read and write passes.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const TSpoolContents contents = spool_.Read();
    EXPECT_EQ(contents.SkippedLines, 0u);
    EXPECT_EQ(Keys(contents.Records()), Keys(records));
    spool_.Clear();
    EXPECT_FALSE(spool_.Exists());
}

// The spool's name in its folder is on the disk as soon as the file is: the folder is synced
// after the first append creates the file (not after later ones) and after the file is
// removed. Clearing a spool that has no file (its entries waited in memory only) succeeds.
TEST(RecordSpoolFolderTest, TheFolderIsSyncedWhenTheFileComesAndGoes) {
    TTempFolder folder;
    vorsk::recordstore_test::TFaultyRecordStoreEnv env;
    TRecordSpool spool(folder.File("IssueCardRecords.spool"), env);
    EXPECT_NO_THROW(spool.Clear());
    const int atStart = env.folderSyncs;
    spool.Append(Record("R1", "Test", false, 1));
    EXPECT_EQ(env.folderSyncs, atStart + 1);
    spool.Append(Record("R2", "Test", false, 2));
    EXPECT_EQ(env.folderSyncs, atStart + 1);
    spool.Clear();
    EXPECT_FALSE(spool.Exists());
    EXPECT_EQ(env.folderSyncs, atStart + 2);
    EXPECT_NO_THROW(spool.Clear());
}

// A crash in the middle of an append leaves part of a line; a damaged byte spoils one line.
// Either is skipped and counted, the records around it are kept, and an append after a
// cut-off tail starts on a line of its own.
TEST_F(RecordSpoolTest, CutOffAndDamagedLinesAreSkipped) {
    // RecordLine ends its text with the line feed, which the cuts below count on: size() - 1 drops
    // just that, size() - 5 also the four characters before it.
    const std::string one = TRecordSpool::RecordLine(Record("1", "Test", false, 1));
    const std::string two = TRecordSpool::RecordLine(Record("2", "Test", false, 2));
    std::string damaged = TRecordSpool::RecordLine(Record("3", "Test", false, 3));
    damaged[0] = 'X';
    struct TCase {
        const char* name;
        std::string bytes;
        std::vector<std::string> registerIds;
        size_t skipped;
    };
    const std::vector<TCase> cases = {
        {"cut off", one + two.substr(0, 20), {"1"}, 1},
        {"cut off before the check value", one + two.substr(0, two.size() - 5), {"1"}, 1},
        {"only the line feed missing: whole", one + two.substr(0, two.size() - 1), {"1", "2"}, 0},
        {"damaged in the middle", one + damaged + two, {"1", "2"}, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(spool_.FileName(), c.bytes);
        TSpoolContents contents = spool_.Read();
        std::vector<std::string> ids;
        for (const TIssueCardRecord& r : contents.Records()) ids.push_back(r.RegisterId);
        EXPECT_EQ(ids, c.registerIds);
        EXPECT_EQ(contents.SkippedLines, c.skipped);

        // The third case matters here too: its last line is whole but unterminated, so record 2
        // must survive the append and the ids become 1, 2, 4.
        spool_.Append(Record("4", "Test", false, 4));
        contents = spool_.Read();
        ids.clear();
        for (const TIssueCardRecord& r : contents.Records()) ids.push_back(r.RegisterId);
        std::vector<std::string> expected = c.registerIds;
        expected.push_back("4");
        EXPECT_EQ(ids, expected);
        spool_.Clear();
    }
}

}  // namespace
