// The command line and the default password command, on the real code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "CodePageUnit.h"
#include "CommandLineUnit.h"
#include "DefaultPasswordCommandUnit.h"
#include "PasswordUnit.h"
#include "TempFolder.h"

namespace {

// Each switch is given alone and all four flags are compared in every row, so a switch that also
// set another flag would fail. No row passes --mode, so each must end in mode 2, the default.
TEST(CommandLineTest, ReadsTheKnownSwitches) {
    const struct {
        std::vector<const char*> args;
        bool help, headless, setPassword, createStore;
    } cases[] = {
        {{"VorskPolice"}, false, false, false, false},
        {{"VorskPolice", "--headless"}, false, true, false, false},
        {{"VorskPolice", "--help"}, true, false, false, false},
        {{"VorskPolice", "-h"}, true, false, false, false},
        {{"VorskPolice", "--set-default-password"}, false, false, true, false},
        {{"VorskPolice", "--create-record-store"}, false, false, false, true},
    };
    for (const auto& c : cases) {
        // args[0] is the program name, so the switch under test is args[1]; the first row has no
        // such element and must not be indexed there.
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "none");
        // The vector holds no closing null pointer, so the parser has to go by the count alone.
        TCommandLine line = ParseCommandLine(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(line.Help, c.help);
        EXPECT_EQ(line.Headless, c.headless);
        EXPECT_EQ(line.SetDefaultPassword, c.setPassword);
        EXPECT_EQ(line.CreateRecordStore, c.createStore);
        EXPECT_EQ(line.Mode, 2);
    }
}

// --mode picks the interface; --driver names its device's plug-in, made absolute against
// the working folder, for the door lock and member card modes only.
TEST(CommandLineTest, ReadsTheModeAndMakesTheDriverPathAbsolute) {
    // The expected paths are built from the working folder at run time, because the tests may be
    // started from anywhere.
    const std::string here = std::filesystem::current_path().string();
    const struct {
        std::vector<const char*> args;
        int32_t mode;
        std::string driverFile;
    } cases[] = {
        {{"VorskPolice", "--mode", "doorlock"}, 1, ""},
        {{"VorskPolice", "--mode", "police"}, 2, ""},
        {{"VorskPolice", "--mode", "member"}, 3, ""},
        {{"VorskPolice", "--mode", "doorlock", "--driver", "/opt/lock/libLock.so"},
         1,
         "/opt/lock/libLock.so"},
        {{"VorskPolice", "--driver", "libLock.so", "--mode", "doorlock"}, 1, here + "/libLock.so"},
        {{"VorskPolice", "--mode", "member", "--driver", "drivers/../lib/./libCard.so"},
         3,
         here + "/lib/libCard.so"},
        {{"VorskPolice", "--check", "--mode", "member", "--driver", "libCard.so"},
         3,
         here + "/libCard.so"},
    };
    // A relative driver is joined to the working folder and loses its dot parts:
    // drivers/../lib/./libCard.so is expected as the working folder plus /lib/libCard.so. An
    // absolute path stays as given, and without --driver the field stays empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        TCommandLine line = ParseCommandLine(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(line.Mode, c.mode);
        EXPECT_EQ(line.DriverFile, c.driverFile);
    }
}

// Refusal means a TCommandLineError, whatever the reason: an unknown word, a missing or empty
// value, or switches that exclude each other. The police driver is tried both before and after
// --mode police, so the check cannot depend on the order of the switches.
TEST(CommandLineTest, RefusesWhatItDoesNotKnow) {
    const std::vector<std::vector<const char*>> cases = {
        {"VorskPolice", "--port"},
        {"VorskPolice", "headless"},
        {"VorskPolice", "--mode"},
        {"VorskPolice", "--mode", "lock"},
        {"VorskPolice", "--mode", "doorlock", "--driver"},
        {"VorskPolice", "--mode", "doorlock", "--driver", ""},
        // The police interface has no device driver: a driver named for it is refused.
        {"VorskPolice", "--driver", "libLock.so"},
        {"VorskPolice", "--mode", "police", "--driver", "libLock.so"},
        {"VorskPolice", "--driver", "libLock.so", "--mode", "police"},
        {"VorskPolice", "--check", "--driver", "/opt/lock/libLock.so"},
        {"VorskPolice", "--set-default-password", "--headless"},
        {"VorskPolice", "--create-record-store", "--headless"},
        {"VorskPolice", "--set-default-password", "--create-record-store"},
        {"VorskPolice", "--check", "--set-default-password"},
        {"VorskPolice", "--check", "--create-record-store"},
        {"VorskPolice", "--backup-record-store"},
        {"VorskPolice", "--backup-record-store", ""},
        {"VorskPolice", "--backup-record-store", "copy.mdb", "--headless"},
        {"VorskPolice", "--create-record-store", "--backup-record-store", "copy.mdb"},
        {"VorskPolice", "--check", "--backup-record-store", "copy.mdb"},
    };
    for (const auto& args : cases)
        EXPECT_THROW(ParseCommandLine(static_cast<int>(args.size()), args.data()),
                     TCommandLineError);
}

// The value goes through the same treatment as a driver path: a relative name is joined to the
// working folder, backups/../copy.mdb shrinks to copy.mdb, and an absolute path is kept.
TEST(CommandLineTest, BackupFileIsTakenRelativeToTheWorkingFolder) {
    const struct {
        const char* file;
        std::filesystem::path expected;
    } cases[] = {
        {"copy.mdb", std::filesystem::current_path() / "copy.mdb"},
        {"backups/../copy.mdb", std::filesystem::current_path() / "copy.mdb"},
        {"/var/backups/Client-1.mdb", "/var/backups/Client-1.mdb"},
    };
    for (const auto& c : cases) {
        const char* args[] = {"VorskPolice", "--backup-record-store", c.file};
        const TCommandLine line = ParseCommandLine(3, args);
        EXPECT_EQ(line.BackupRecordStoreFile, c.expected.string());
        // One expectation covers three flags: asking for a backup must not switch on any of these
        // other ways to run.
        EXPECT_FALSE(line.CreateRecordStore || line.Headless || line.Check);
    }
}

class DefaultPasswordCommandTest : public testing::Test {
protected:
    std::string Folder() const { return temp_.Folder(); }

    TTempFolder temp_{"vorsk-install"};
    // Refers into temp_, and members are initialised in the order of their declaration, so this
    // one must stay below temp_.
    const std::filesystem::path& folder_ = temp_.Path();
};

// Only the blanks and the line end around the text are dropped; the blank between the two words
// belongs to the password.
TEST_F(DefaultPasswordCommandTest, StoresTheHashOfTheTrimmedLine) {
    std::istringstream input("  前台 desk \r\n");
    std::ostringstream output;
    // An ASSERT, since the checks below read the file that a successful call leaves behind.
    ASSERT_EQ(StoreDefaultPasswordFrom(input, output, Folder()), 0) << output.str();

    const std::string bytes = ReadBytes(temp_.File("Install.ini"));
    // No part of the plain password may reach the file, only its hash.
    EXPECT_EQ(bytes.find("desk"), std::string::npos);
    const std::string stored = InstallationDefaultPassword(Folder());
    EXPECT_TRUE(IsPasswordHash(stored)) << bytes;
    // The input line is UTF-8 but the hash is matched against the code-page form, so the command
    // must convert the text before hashing it.
    EXPECT_TRUE(PasswordMatches(stored, Utf8ToCodePage("前台 desk")));
}

// An input that ends at once gives status 1, and the file must not even be created.
TEST_F(DefaultPasswordCommandTest, NoInputStoresNothing) {
    std::istringstream input("");
    std::ostringstream output;
    EXPECT_EQ(StoreDefaultPasswordFrom(input, output, Folder()), 1);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Install.ini"));
}

// A regular file takes the place of the folder, so nothing can be created below it. Unlike removed
// write permission, this stops root too, and the test gives the same result for every user.
TEST_F(DefaultPasswordCommandTest, UnwritableFolderFails) {
    std::ofstream(folder_ / "file") << "x";
    std::istringstream input("pw\n");
    std::ostringstream output;
    EXPECT_EQ(StoreDefaultPasswordFrom(input, output, (folder_ / "file").string() + "/"), 1);
    EXPECT_NE(output.str().find("Unable to write to"), std::string::npos) << output.str();
}

}  // namespace
