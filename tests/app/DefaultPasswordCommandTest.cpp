// --set-default-password: what it stores for which input, and who owns Install.ini when root
// writes it in a program folder of another owner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "DefaultPasswordCommandUnit.h"
#include "PasswordUnit.h"
#include "TempFolder.h"

namespace {

struct TPasswordInput {
    const char* name;
    const char* input;
    int status;
    const char* output;
    const char* matches;  // what the stored default accepts; null: nothing is stored
};

class DefaultPasswordCommandTest : public testing::TestWithParam<TPasswordInput> {};

void PrintTo(const TPasswordInput& c, std::ostream* out) { *out << c.name; }

TEST_P(DefaultPasswordCommandTest, StoresOnlyAPasswordThatIsNotEmpty) {
    const TPasswordInput& c = GetParam();
    TTempFolder folder("vorsk-default-password");
    std::istringstream input(c.input);
    std::ostringstream output;
    EXPECT_EQ(StoreDefaultPasswordFrom(input, output, folder.Folder()), c.status);
    std::string expected = c.output;
    if (c.status == 0)
        expected =
            "The default administrator password is stored in " + folder.Folder() + "Install.ini.\n";
    EXPECT_EQ(output.str(), expected);
    if (c.matches) {
        EXPECT_TRUE(PasswordMatches(InstallationDefaultPassword(folder.Folder()), c.matches));
    } else {
        EXPECT_FALSE(std::filesystem::exists(folder.File("Install.ini")));
    }
}

constexpr const char* EmptyRefused =
    "VorskPolice: an empty default administrator password is not stored; give one with at least "
    "one character\n";

INSTANTIATE_TEST_SUITE_P(
    Inputs, DefaultPasswordCommandTest,
    testing::Values(TPasswordInput{"Word", "s3cret\n", 0, "", "s3cret"},
                    TPasswordInput{"TrimmedWord", "  s3cret \r\n", 0, "", "s3cret"},
                    TPasswordInput{"EmptyLine", "\n", 1, EmptyRefused, nullptr},
                    TPasswordInput{"OnlyBlanks", " \t \r\n", 1, EmptyRefused, nullptr},
                    TPasswordInput{"NoInput", "", 1, "VorskPolice: no password given.\n", nullptr}),
    [](const testing::TestParamInfo<TPasswordInput>& info) {
        return std::string(info.param.name);
    });

// Root (the README's steps without sudo) writes Install.ini for the service user that owns the
// program folder: the file is that user's, or the server could not read it.
TEST(DefaultPasswordOwnerTest, RootWritingInAnotherOwnersFolderGivesTheFileToThatOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    constexpr uid_t Nobody = 65534;
    constexpr gid_t NoGroup = 65534;
    TTempFolder folder("vorsk-default-password");
    ASSERT_EQ(::chown(folder.Path().c_str(), Nobody, NoGroup), 0);
    std::istringstream input("s3cret\n");
    std::ostringstream output;
    ASSERT_EQ(StoreDefaultPasswordFrom(input, output, folder.Folder()), 0) << output.str();
    struct stat info {};
    ASSERT_EQ(::stat(folder.File("Install.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, Nobody);
    EXPECT_EQ(info.st_gid, NoGroup);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
