// The PC/SC driver's own log: each line its local time, a blank and the text, appended to a
// file readable by its owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "MemberPcscLogUnit.h"
#include "TempFolder.h"

namespace {

TEST(PcscLogTest, EachLineIsItsTimeAndTheTextAppendedToAnOwnerOnlyFile) {
    TTempFolder folder;
    const std::string path = folder.File("MemberPcsc.log");
    {
        TPcscLog log(path);
        log.WriteLine("started: site key present");
    }
    TPcscLog(path).WriteLine("Beep: nothing done");

    const std::string bytes = ReadBytes(path);
    const std::regex lines(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} started: site key present\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} Beep: nothing done\n");
    EXPECT_TRUE(std::regex_match(bytes, lines)) << bytes;
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

}  // namespace
