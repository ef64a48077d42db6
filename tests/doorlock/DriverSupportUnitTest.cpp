// The simulated drivers' files: a state or card file replaced whole or not at all, a journal
// that is appended to and never written through a symbolic link put in its place; the entry
// checks of a driver and its message to the host.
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

// A driver's entry goes on only for a host of its own version that names its folder; else the
// host's buffer has why, in GBK, cut before a character that does not fit.
TEST(DriverSupportEntry, ServesOnlyItsOwnVersionAndSaysWhyElse) {
    const struct {
        const char* name;
        uint32_t hostVersion;
        const char* folder;
        bool served;
    } cases[] = {{"its own version", 3, "/opt/vorsk/", true},
                 {"another version", 2, "/opt/vorsk/", false},
                 {"no folder", 3, nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char message[64] = "untouched";
        EXPECT_EQ(driver_support::HostIsServed(c.hostVersion, 3, c.folder, "libSim.so", message,
                                               sizeof message),
                  c.served);
        EXPECT_STREQ(message, c.served ? "untouched" : "libSim.so serves ABI version 3 only");
    }
    char small[4] = "abc";
    driver_support::PutMessage("出错", small, sizeof small);
    EXPECT_STREQ(small, "\xb3\xf6");
}

}  // namespace
