// The command line and the default password command, on the real code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "CodePageUnit.h"
#include "CommandLineUnit.h"
#include "DefaultPasswordCommandUnit.h"
#include "PasswordUnit.h"

namespace {

TEST(CommandLineTest, ReadsTheKnownSwitches) {
    const struct {
        std::vector<const char*> args;
        bool help, headless, setPassword;
    } cases[] = {
        {{"VorskPolice"}, false, false, false},
        {{"VorskPolice", "--headless"}, false, true, false},
        {{"VorskPolice", "--help"}, true, false, false},
        {{"VorskPolice", "-h"}, true, false, false},
        {{"VorskPolice", "--set-default-password"}, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "none");
        TCommandLine line = ParseCommandLine(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(line.Help, c.help);
        EXPECT_EQ(line.Headless, c.headless);
        EXPECT_EQ(line.SetDefaultPassword, c.setPassword);
        EXPECT_EQ(line.Mode, 2);
    }
}

TEST(CommandLineTest, RefusesWhatItDoesNotKnow) {
    const std::vector<std::vector<const char*>> cases = {
        {"VorskPolice", "--port"},
        {"VorskPolice", "headless"},
        {"VorskPolice", "--set-default-password", "--headless"},
    };
    for (const auto& args : cases)
        EXPECT_THROW(ParseCommandLine(static_cast<int>(args.size()), args.data()),
                     TCommandLineError);
}

class DefaultPasswordCommandTest : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        folder_ = std::filesystem::temp_directory_path() /
                  ("vorsk-install-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string Folder() const { return folder_.string() + "/"; }

    std::filesystem::path folder_;
};

TEST_F(DefaultPasswordCommandTest, StoresTheHashOfTheTrimmedLine) {
    std::istringstream input("  前台 desk \r\n");
    std::ostringstream output;
    ASSERT_EQ(StoreDefaultPasswordFrom(input, output, Folder()), 0) << output.str();

    std::ifstream file(folder_ / "Install.ini", std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(bytes.str().find("desk"), std::string::npos);
    const std::string stored = InstallationDefaultPassword(Folder());
    EXPECT_TRUE(IsPasswordHash(stored)) << bytes.str();
    EXPECT_TRUE(PasswordMatches(stored, Utf8ToCodePage("前台 desk")));
}

TEST_F(DefaultPasswordCommandTest, NoInputStoresNothing) {
    std::istringstream input("");
    std::ostringstream output;
    EXPECT_EQ(StoreDefaultPasswordFrom(input, output, Folder()), 1);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Install.ini"));
}

TEST_F(DefaultPasswordCommandTest, UnwritableFolderFails) {
    std::ofstream(folder_ / "file") << "x";
    std::istringstream input("pw\n");
    std::ostringstream output;
    EXPECT_EQ(StoreDefaultPasswordFrom(input, output, (folder_ / "file").string() + "/"), 1);
    EXPECT_NE(output.str().find("Unable to write to"), std::string::npos) << output.str();
}

}  // namespace
