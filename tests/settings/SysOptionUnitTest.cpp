#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "OptionUnit.h"
#include "PasswordUnit.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

class SysOptionTest : public testing::Test {
protected:
    void WriteFile(const std::string& content, const std::string& name = "Option.ini") {
        WriteBytes(folder_ + name, content);
    }
    std::string ReadFile() const { return ReadBytes(path_); }
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TTempFolder temp_{"vorsk-option"};
    const std::string folder_ = temp_.Folder();
    const std::string path_ = folder_ + "Option.ini";
};

// The hash of "abc" with a cheap round count, as an installation could have stored it.
const std::string InstalledHash =
    "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$0EOJLIgDEvPpyqjXh/AaOWDLfOGa+wEJPasi2gajFlA=";

// The file a Save writes when it starts from no file, after the given password line.
std::string NineKeys(const std::string& password) {
    return "[SysOption]\r\n"
           "Password=" +
           password +
           "\r\n"
           "DoorlockPortNo=8886\r\n"
           "PolicePortNo=8885\r\n"
           "MemberPortNo=8883\r\n"
           "ScanPortNo=8881\r\n"
           "\r\n"
           "[DoorlockOption]\r\n"
           "DelayMinutes=0\r\n"
           "DelayMinutes2=0\r\n"
           "UseNativeDoorlockDb=0\r\n"
           "SaveDoorlockRecord=0\r\n";
}

TEST_F(SysOptionTest, NoFileGivesEveryDefaultAndCreatesNothing) {
    TSysOption sys(path_);
    sys.PolicePortNo = 1;  // Load must overwrite every field
    sys.UseNativeDoorlockDb = true;
    sys.Password = "old";
    sys.Load();
    EXPECT_EQ(sys.Password, "");
    EXPECT_EQ(sys.DoorlockPortNo, 8886);
    EXPECT_EQ(sys.PolicePortNo, 8885);
    EXPECT_EQ(sys.MemberPortNo, 8883);
    EXPECT_EQ(sys.ScanPortNo, 8881);
    EXPECT_EQ(sys.DelayMinutes, 0);
    EXPECT_EQ(sys.DelayMinutes2, 0);
    EXPECT_FALSE(sys.UseNativeDoorlockDb);
    EXPECT_FALSE(sys.SaveDoorlockRecord);
    EXPECT_EQ(sys.IdleSeconds, 0);  // connections may stay silent for ever

    TOption port(path_);
    port.Load();
    EXPECT_EQ(port.PortName, "COM1");
    EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(SysOptionTest, ValuesAreReadInTheirFormsAndUnusableOnesGiveTheDefault) {
    const struct {
        const char* line;
        int32_t TSysOption::*integer;
        bool TSysOption::*boolean;
        int32_t expected;
    } cases[] = {
        {"[SysOption]\r\nPolicePortNo=0x2328", &TSysOption::PolicePortNo, nullptr, 9000},
        {"[SysOption]\r\nPolicePortNo=$2328", &TSysOption::PolicePortNo, nullptr, 9000},
        {"[SysOption]\r\nPolicePortNo=abc", &TSysOption::PolicePortNo, nullptr, 8885},
        {"[SysOption]\r\nPolicePortNo=4294967296", &TSysOption::PolicePortNo, nullptr, 8885},
        {"[SysOption]\r\nDoorlockPortNo= 9001 ", &TSysOption::DoorlockPortNo, nullptr, 9001},
        {"[DoorlockOption]\r\nDelayMinutes=-5", &TSysOption::DelayMinutes, nullptr, -5},
        {"[DoorlockOption]\r\nDelayMinutes2=0X1e", &TSysOption::DelayMinutes2, nullptr, 30},
        {"[DoorlockOption]\r\nUseNativeDoorlockDb=true", nullptr, &TSysOption::UseNativeDoorlockDb,
         0},
        {"[DoorlockOption]\r\nUseNativeDoorlockDb=2", nullptr, &TSysOption::UseNativeDoorlockDb, 1},
        {"[DoorlockOption]\r\nSaveDoorlockRecord=-1", nullptr, &TSysOption::SaveDoorlockRecord, 1},
        {"[DoorlockOption]\r\nSaveDoorlockRecord=0", nullptr, &TSysOption::SaveDoorlockRecord, 0},
        // A key in the other section is not the key.
        {"[DoorlockOption]\r\nPolicePortNo=9000", &TSysOption::PolicePortNo, nullptr, 8885},
        {"[SysOption]\r\nIdleSeconds=30", &TSysOption::IdleSeconds, nullptr, 30},
        {"[SysOption]\r\nIdleSeconds=soon", &TSysOption::IdleSeconds, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        WriteFile(std::string(c.line) + "\r\n");
        TSysOption sys(path_);
        sys.Load();
        if (c.integer) {
            EXPECT_EQ(sys.*c.integer, c.expected);
        } else {
            EXPECT_EQ(sys.*c.boolean, c.expected != 0);
        }
    }
}

TEST_F(SysOptionTest, SaveWithoutFileWritesExactlyTheNineKeysWithTheHashedPassword) {
    TSysOption sys(path_);
    sys.Load();
    sys.Save();
    ASSERT_TRUE(IsPasswordHash(sys.Password));
    EXPECT_TRUE(PasswordMatches(sys.Password, ""));
    EXPECT_EQ(ReadFile(), NineKeys(sys.Password));
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Option.ini"});

    TSysOption again(path_);
    again.Load();
    EXPECT_EQ(again.Password, sys.Password);
}

TEST_F(SysOptionTest, SaveReplacesOnlyItsOwnKeysAndStoresALegacyPasswordAsHash) {
    WriteFile(
        "; kept by the hotel\r\n"
        "[sysoption]\r\n"
        "password=Secret\r\n"
        "DoorlockPortNo=8886\r\n"
        "policeportno=9000\r\n"
        "Note=hand-made\r\n"
        "\r\n"
        "[DoorlockOption]\r\n"
        "PortName=COM3\r\n");
    TSysOption sys(path_);
    sys.Load();
    EXPECT_EQ(sys.Password, "Secret");
    EXPECT_EQ(sys.PolicePortNo, 9000);
    sys.DelayMinutes = -5;
    sys.Save();

    ASSERT_TRUE(IsPasswordHash(sys.Password));
    EXPECT_TRUE(PasswordMatches(sys.Password, "Secret"));
    EXPECT_EQ(ReadFile(),
              "; kept by the hotel\r\n"
              "[sysoption]\r\n"
              "password=" +
                  sys.Password +
                  "\r\n"
                  "DoorlockPortNo=8886\r\n"
                  "policeportno=9000\r\n"
                  "Note=hand-made\r\n"
                  "MemberPortNo=8883\r\n"
                  "ScanPortNo=8881\r\n"
                  "\r\n"
                  "[DoorlockOption]\r\n"
                  "PortName=COM3\r\n"
                  "DelayMinutes=-5\r\n"
                  "DelayMinutes2=0\r\n"
                  "UseNativeDoorlockDb=0\r\n"
                  "SaveDoorlockRecord=0\r\n");

    // The reader port window's save leaves the password alone.
    const std::string hashed = sys.Password;
    TOption port(path_);
    port.Load();
    EXPECT_EQ(port.PortName, "COM3");
    port.PortName = "COM4";
    port.Save();
    TSysOption reloaded(path_);
    reloaded.Load();
    EXPECT_EQ(reloaded.Password, hashed);
    EXPECT_EQ(reloaded.DelayMinutes, -5);
    port.Load();
    EXPECT_EQ(port.PortName, "COM4");
}

TEST_F(SysOptionTest, InstallationDefaultAppliesWhileTheFileHoldsNoPassword) {
    WriteFile("[Install]\r\nDefaultPassword=" + InstalledHash + "\r\n", "Install.ini");
    WriteFile("[SysOption]\r\nPolicePortNo=9000\r\n");
    TSysOption sys(path_);
    sys.Load();
    EXPECT_EQ(sys.Password, InstalledHash);

    // Saving keeps the installation's hash as it is: it is already a hash.
    sys.Save();
    EXPECT_EQ(sys.Password, InstalledHash);
    EXPECT_NE(ReadFile().find("\r\nPassword=" + InstalledHash + "\r\n"), std::string::npos);

    // A "Password" key, even an empty one, wins over the installation's default.
    WriteFile("[SysOption]\r\nPassword=\r\n");
    sys.Load();
    EXPECT_EQ(sys.Password, "");
}

TEST_F(SysOptionTest, UnwritableFileFailsWithItsFullPath) {
    std::ofstream(folder_ + "NotAFolder") << "plain file";
    const std::string path = folder_ + "NotAFolder/Option.ini";

    TSysOption sys(path);
    sys.Load();
    sys.Password = InstalledHash;  // already hashed: no hashing cost before the failure
    try {
        sys.Save();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
    }

    TOption port(path);
    port.Load();
    EXPECT_THROW(port.Save(), std::runtime_error);

    fs::create_directory(path_);
    TOption folderPort(path_);
    try {
        folderPort.Save();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + path_);
    }
    EXPECT_EQ(FolderEntries().size(), 2u);  // nothing beside the two obstacles
}

}  // namespace
