// --set-default-password: what it stores for which input, and who owns Install.ini when root
// writes it in a program folder of another owner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "DefaultPasswordCommandUnit.h"
#include "PasswordUnit.h"
#include "ServerProcess.h"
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

// Root (the README's steps without sudo) running the real command in a program folder of the
// service user: Install.ini is that user's, or the server could not read it; and a link the
// service user put in Install.ini's place never lets root's run copy a file of root's into
// the folder.
class DefaultPasswordAsRootTest : public testing::Test {
protected:
    static constexpr uid_t Nobody = 65534;
    static constexpr gid_t NoGroup = 65534;

    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
        std::filesystem::permissions(temp_.Path(), std::filesystem::perms(0755));
        std::filesystem::create_directory(program_);
        ASSERT_EQ(::chown(program_.c_str(), Nobody, NoGroup), 0);
        // The program works in the folder it lies in.
        std::filesystem::copy_file(vorsk::test::BinFile("VorskPolice"), program_ / "VorskPolice");
    }
    // The command as root, with input on standard input; its exit status.
    int Run(const std::string& input) const {
        const std::string command = "printf '" + input + "' | '" +
                                    (program_ / "VorskPolice").string() +
                                    "' --set-default-password >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TTempFolder temp_{"vorsk-default-password"};
    const std::filesystem::path program_ = temp_.Path() / "program";
};

TEST_F(DefaultPasswordAsRootTest, InstallIniBelongsToTheFolderOwner) {
    ASSERT_EQ(Run("s3cret\\n"), 0);
    struct stat info {};
    ASSERT_EQ(::stat((program_ / "Install.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, Nobody);
    EXPECT_EQ(info.st_gid, NoGroup);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(PasswordMatches(InstallationDefaultPassword(program_.string() + "/"), "s3cret"));
}

TEST_F(DefaultPasswordAsRootTest, ALinkInPlaceOfInstallIniCopiesNothingOfRoots) {
    const std::filesystem::path secret = temp_.Path() / "root-only";
    WriteBytes(secret.string(), "[Install]\r\nroot's secret line\r\n");
    std::filesystem::permissions(secret, std::filesystem::perms(0600));
    std::filesystem::create_symlink(secret, program_ / "Install.ini");
    Run("s3cret\\n");
    EXPECT_EQ(ReadBytes(secret.string()), "[Install]\r\nroot's secret line\r\n");
    for (const auto& entry : std::filesystem::directory_iterator(program_)) {
        if (entry.is_symlink()) continue;
        EXPECT_EQ(ReadBytes(entry.path().string()).find("secret line"), std::string::npos)
            << entry.path();
    }
}

}  // namespace
