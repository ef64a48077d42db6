// Whole-file reads and writes of the simulated reader, on the real files of a temporary
// folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "FileBytesUnit.h"
#include "SmallFileUnit.h"
#include "TempFolder.h"

namespace {

struct TReadCase {
    const char* name;
    std::string bytes;
    std::size_t maxBytes;
    std::optional<std::string> expected;
};

void PrintTo(const TReadCase& c, std::ostream* out) { *out << c.name; }

class SmallFileReadTest : public ::testing::TestWithParam<TReadCase> {};

TEST_P(SmallFileReadTest, ReadsWholeFilesUpToTheLimit) {
    const TReadCase& c = GetParam();
    TTempFolder folder;
    WriteBytes(folder.File("file"), c.bytes);
    EXPECT_EQ(ReadSmallFile(folder.File("file"), c.maxBytes), c.expected);
}

const std::string Block(70000, 'b');

INSTANTIATE_TEST_SUITE_P(
    Sizes, SmallFileReadTest,
    ::testing::Values(TReadCase{"empty", "", 10, std::string()},
                      TReadCase{"one byte", "x", 10, std::string("x")},
                      TReadCase{"exactly the limit", "0123456789", 10, std::string("0123456789")},
                      TReadCase{"one byte over", "0123456789A", 10, std::nullopt},
                      TReadCase{"larger than a read", Block, Block.size(), Block},
                      TReadCase{"with NUL bytes", std::string("a\0b", 3), 3,
                                std::string("a\0b", 3)}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

TEST(SmallFileTest, WhatIsNoReadableRegularFileGivesNothing) {
    TTempFolder folder;
    EXPECT_EQ(ReadSmallFile(folder.File("missing"), 100), std::nullopt);
    EXPECT_EQ(ReadSmallFile(folder.Folder(), 100), std::nullopt);
    ASSERT_EQ(::mkfifo(folder.File("fifo").c_str(), 0600), 0);
    EXPECT_EQ(ReadSmallFile(folder.File("fifo"), 100), std::nullopt);  // and does not hang
}

// A file whose status gives no size (as in /proc) is read to its end all the same, and
// still within the limit.
TEST(SmallFileTest, FileLongerThanItsStatusSaysIsReadWholeWithinTheLimit) {
    struct stat info {};
    ASSERT_EQ(::stat("/proc/self/status", &info), 0);
    ASSERT_EQ(info.st_size, 0);
    auto status = ReadSmallFile("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->rfind("Name:", 0), 0u);
    EXPECT_NE(status->find("\nVmRSS:"), std::string::npos);
    EXPECT_EQ(ReadSmallFile("/proc/self/status", 16), std::nullopt);
}

TEST(SmallFileTest, ReplacementWritesANewFileOnlyWhenTheBytesDiffer) {
    TTempFolder folder;
    const std::string path = folder.File("tt.txt");
    auto inode = [&] {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    ASSERT_TRUE(ReplaceWholeFile(path, "first"));
    EXPECT_EQ(ReadBytes(path), "first");
    ino_t first = inode();

    ASSERT_TRUE(ReplaceWholeFile(path, "first"));  // the same bytes: left as it is
    EXPECT_EQ(inode(), first);

    ASSERT_TRUE(ReplaceWholeFile(path, "frost"));  // same length, other bytes
    EXPECT_EQ(ReadBytes(path), "frost");
    EXPECT_NE(inode(), first);

    ASSERT_TRUE(ReplaceWholeFile(path, "fros"));  // a prefix of what is there
    EXPECT_EQ(ReadBytes(path), "fros");
    ASSERT_TRUE(ReplaceWholeFile(path, ""));
    EXPECT_EQ(ReadBytes(path), "");
}

}  // namespace
