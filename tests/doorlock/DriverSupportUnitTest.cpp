// The simulated drivers' files: a state or card file replaced whole or not at all, a journal
// that is appended to and never written through a symbolic link put in its place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "DriverSupportUnit.h"
#include "TempFolder.h"

namespace {

std::vector<std::string> Names(const TTempFolder& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DriverSupportFiles, AReplacedFileIsWholeOwnerOnlyAndLeavesNothingBeside) {
    TTempFolder folder("driver-support");
    const std::string file = folder.File("Sim.state");
    WriteBytes(file, "old and longer\n");
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_TRUE(driver_support::ReplaceFile(file, "new\n"));
    EXPECT_EQ(ReadBytes(file), "new\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"Sim.state"});

    // A file that cannot take the place of the old one (a folder stands there): false, the
    // folder untouched, no temporary file left.
    const std::string taken = folder.File("Taken");
    std::filesystem::create_directory(taken);
    EXPECT_FALSE(driver_support::ReplaceFile(taken, "x"));
    EXPECT_TRUE(std::filesystem::is_directory(taken));
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"Sim.state", "Taken"}));
    EXPECT_FALSE(driver_support::ReplaceFile(folder.File("missing/Sim.state"), "x"));
}

TEST(DriverSupportFiles, AJournalIsAppendedToAndNeverWrittenThroughALink) {
    TTempFolder folder("driver-support");
    const std::string journal = folder.File("Sim.journal");
    driver_support::AppendLine(journal, "first");
    driver_support::AppendLine(journal, "second");
    EXPECT_EQ(ReadBytes(journal), "first\nsecond\n");
    struct stat info {};
    ASSERT_EQ(::stat(journal.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string elsewhere = folder.File("elsewhere");
    WriteBytes(elsewhere, "kept\n");
    const std::string linked = folder.File("Linked.journal");
    ASSERT_EQ(::symlink(elsewhere.c_str(), linked.c_str()), 0);
    driver_support::AppendLine(linked, "line");
    EXPECT_EQ(ReadBytes(elsewhere), "kept\n");
}

TEST(DriverSupportTexts, TrimsBlanksAndComparesWithoutLetterCase) {
    EXPECT_EQ(driver_support::Trim(" \t Result = ok\r"), "Result = ok");
    EXPECT_EQ(driver_support::Trim(" \r\t"), "");
    EXPECT_TRUE(driver_support::SameIgnoringCase("WriteCard", "wRITEcARD"));
    EXPECT_FALSE(driver_support::SameIgnoringCase("WriteCard", "WriteCards"));
    // Bytes beyond ASCII are compared as they are.
    EXPECT_FALSE(driver_support::SameIgnoringCase("\xc0", "\xe0"));
}

}  // namespace
