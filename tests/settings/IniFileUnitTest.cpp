#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "IniFileUnit.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

class IniFileTest : public testing::Test {
protected:
    void WriteFile(const std::string& content) { WriteBytes(path_, content); }
    std::string ReadFile() const { return ReadBytes(path_); }
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TTempFolder temp_{"vorsk-ini"};
    const std::string folder_ = temp_.Folder();
    const std::string path_ = folder_ + "Option.ini";
};

TEST(ProfileIntegerTest, ReadsHexDecimalAndRefusesEverythingElse) {
    const struct {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"9000", 9000},
        {"0x2328", 9000},
        {"0X2328", 9000},
        {"$2328", 9000},
        {"$ff", 255},
        {"-5", -5},
        {"+7", 7},
        {"007", 7},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"0x7FFFFFFF", INT32_MAX},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"$80000000", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"0x", std::nullopt},
        {"$", std::nullopt},
        {"-", std::nullopt},
        {"0x-1", std::nullopt},
        {"-$10", std::nullopt},
        {"true", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseProfileInteger(c.text), c.value);
    }
}

TEST_F(IniFileTest, ReadsBySectionAndKeyWithoutRegardToCase) {
    WriteFile(
        "Stray=before any section\r\n"
        "; a comment\r\n"
        "[SysOption]\r\n"
        "  PolicePortNo =  9000  \r\n"
        "Formula=a=b\r\n"
        "Empty=\r\n"
        "\r\n"
        "[ doorlockoption ]\r\n"
        "portname=COM3\r\n"
        "UseNativeDoorlockDb=true\r\n"
        "SaveDoorlockRecord=2\n"
        "[SYSOPTION]\r\n"
        "MemberPortNo=1\r\n"
        "[\xc3\xdc\xc2\xeb]\r\n"
        "\xc3\xdc=x\r\n");
    const TIniFile ini(path_);
    EXPECT_EQ(ini.ReadInteger("sysoption", "POLICEPORTNO", 8885), 9000);
    EXPECT_EQ(ini.ReadString("SysOption", "Formula", ""), "a=b");
    EXPECT_EQ(ini.ReadString("SysOption", "Empty", "default"), "");
    EXPECT_EQ(ini.ReadInteger("SysOption", "Empty", 8886), 8886);
    EXPECT_EQ(ini.ReadString("DoorlockOption", "PortName", "COM1"), "COM3");
    EXPECT_FALSE(ini.ReadBool("DoorlockOption", "UseNativeDoorlockDb", false));
    EXPECT_TRUE(ini.ReadBool("DoorlockOption", "UseNativeDoorlockDb", true));
    EXPECT_TRUE(ini.ReadBool("DoorlockOption", "SaveDoorlockRecord", false));
    EXPECT_EQ(ini.ReadString("SysOption", "Stray", "none"), "none");
    EXPECT_EQ(ini.ReadString("", "Stray", "none"), "none");
    EXPECT_EQ(ini.ReadString("SysOption", "Missing", "none"), "none");
    EXPECT_EQ(ini.ReadString("Missing", "PortName", "none"), "none");
    // Only the first section of a name counts.
    EXPECT_EQ(ini.ReadInteger("SysOption", "MemberPortNo", 8883), 8883);
    // Code-page names match byte for byte.
    EXPECT_EQ(ini.ReadString("\xc3\xdc\xc2\xeb", "\xc3\xdc", ""), "x");
}

TEST_F(IniFileTest, LongValueIsCutWithoutSplittingACharacter) {
    const std::string chinese = "\xc3\xdc";  // two bytes
    WriteFile("[S]\r\nAscii=" + std::string(3000, 'a') + "\r\nWide=a" + [&] {
        std::string text;
        for (int i = 0; i < 1500; ++i) text += chinese;
        return text;
    }() + "\r\n");
    const TIniFile ini(path_);
    EXPECT_EQ(ini.ReadString("S", "Ascii", ""), std::string(2047, 'a'));
    const std::string wide = ini.ReadString("S", "Wide", "");
    EXPECT_EQ(wide.size(), 2047u);  // "a" and 1023 whole characters
    EXPECT_EQ(wide.substr(2045), chinese);
}

TEST_F(IniFileTest, MissingOrUnreadableFileGivesDefaultsAndIsNotCreated) {
    EXPECT_EQ(TIniFile(path_).ReadInteger("SysOption", "PolicePortNo", 8885), 8885);
    EXPECT_FALSE(fs::exists(path_));
    fs::create_directory(path_);
    EXPECT_EQ(TIniFile(path_).ReadString("SysOption", "Password", "x"), "x");
}

TEST_F(IniFileTest, WriteReplacesOneLineAndKeepsEveryOtherByte) {
    const std::string before =
        "; written by hand\r\n"
        "[sysoption]\r\n"
        "  policeportno = 9000 ; note\r\n"
        "Odd line without equals\r\n"
        "\r\n"
        "[DoorlockOption]\n"
        "PortName=COM3\n";
    WriteFile(before);
    TIniFile ini(path_);
    ini.WriteInteger("SysOption", "PolicePortNo", 8885);
    EXPECT_EQ(ReadFile(),
              "; written by hand\r\n"
              "[sysoption]\r\n"
              "  policeportno=8885\r\n"
              "Odd line without equals\r\n"
              "\r\n"
              "[DoorlockOption]\n"
              "PortName=COM3\n");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Option.ini"});
}

TEST_F(IniFileTest, WriteAddsKeyAtTheEndOfItsSectionAndSectionAtTheEndOfTheFile) {
    WriteFile(
        "[SysOption]\r\n"
        "PolicePortNo=9000\r\n"
        "\r\n"
        "[DoorlockOption]\r\n"
        "PortName=COM3");
    TIniFile ini(path_);
    ini.WriteString("SysOption", "Password", "x");
    ini.WriteBool("DoorlockOption", "SaveDoorlockRecord", true);
    ini.WriteBool("Install", "Flag", false);
    EXPECT_EQ(ReadFile(),
              "[SysOption]\r\n"
              "PolicePortNo=9000\r\n"
              "Password=x\r\n"
              "\r\n"
              "[DoorlockOption]\r\n"
              "PortName=COM3\r\n"
              "SaveDoorlockRecord=1\r\n"
              "\r\n"
              "[Install]\r\n"
              "Flag=0\r\n");
}

TEST_F(IniFileTest, WriteCreatesTheFileAndFollowsItsLineBreaks) {
    TIniFile ini(path_);
    ini.WriteInteger("SysOption", "DelayMinutes", -5);
    ini.WriteString("SysOption", "Password", "\xc3\xdc\xc2\xeb");
    EXPECT_EQ(ReadFile(), "[SysOption]\r\nDelayMinutes=-5\r\nPassword=\xc3\xdc\xc2\xeb\r\n");
    EXPECT_EQ(ini.ReadInteger("SYSOPTION", "delayminutes", 0), -5);

    WriteFile("[A]\nx=1\n");
    ini.WriteString("A", "y", "2");
    ini.WriteString("B", "z", "3");
    EXPECT_EQ(ReadFile(), "[A]\nx=1\ny=2\n\n[B]\nz=3\n");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Option.ini"});
}

TEST_F(IniFileTest, UnwritableFileFailsWithItsPathAndLeavesNothingBehind) {
    // A folder that is really a file, and a file that is really a folder: both refuse writes
    // also to a user who may write everywhere.
    const std::string underFile = folder_ + "NotAFolder/Option.ini";
    std::ofstream(folder_ + "NotAFolder") << "plain file";
    fs::create_directory(path_);
    for (const std::string& path : {underFile, path_}) {
        SCOPED_TRACE(path);
        TIniFile ini(path);
        try {
            ini.WriteString("SysOption", "Password", "x");
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "Unable to write to " + path);
        }
        EXPECT_EQ(ini.ReadString("SysOption", "Password", "default"), "default");
    }
    std::vector<std::string> entries = FolderEntries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"NotAFolder", "Option.ini"}));
    EXPECT_TRUE(fs::is_empty(path_));
}

// A file the operator made read-only: the write fails as it would in place, and the file is
// not replaced behind the operator's back.
TEST_F(IniFileTest, ReadOnlyFileIsNeitherWrittenNorReplaced) {
    const std::string before = "[SysOption]\r\nPolicePortNo=9000\r\n";
    WriteFile(before);
    fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // root may write any file in place; the write is tried as an unprivileged user who owns
    // the folder and the file.
    const auto attempt = [this] {
        constexpr uid_t Nobody = 65534;
        if (::geteuid() == 0 && (::chown(folder_.c_str(), Nobody, Nobody) != 0 ||
                                 ::chown(path_.c_str(), Nobody, Nobody) != 0 ||
                                 ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0))
            ::_exit(3);
        try {
            TIniFile(path_).WriteString("SysOption", "PolicePortNo", "9001");
            ::_exit(1);
        } catch (const std::runtime_error& error) {
            ::_exit(std::string(error.what()) == "Unable to write to " + path_ ? 0 : 2);
        }
    };
    EXPECT_EXIT(attempt(), testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFile(), before);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Option.ini"});
}

// The replacement keeps the old file's permissions; a new file (password hashes) is its
// owner's only, whatever the umask.
TEST_F(IniFileTest, WriteKeepsPermissionsAndCreatesOwnerOnlyFiles) {
    const mode_t savedMask = ::umask(0);
    WriteFile("[S]\r\nk=1\r\n");
    ::chmod(path_.c_str(), 0640);
    TIniFile(path_).WriteString("S", "k", "2");
    TIniFile(folder_ + "New.ini").WriteString("S", "k", "1");
    ::umask(savedMask);
    const struct {
        std::string path;
        mode_t mode;
    } cases[] = {{path_, 0640}, {folder_ + "New.ini", 0600}};
    for (const auto& c : cases) {
        struct stat status {};
        ASSERT_EQ(::stat(c.path.c_str(), &status), 0) << c.path;
        EXPECT_EQ(status.st_mode & 0777, c.mode) << c.path;
    }
}

// Editors put a UTF-8 byte order mark in front of the file: the first section is still
// found when reading and writing, and the mark stays.
TEST_F(IniFileTest, ByteOrderMarkDoesNotHideTheFirstSection) {
    const std::string mark = "\xEF\xBB\xBF";
    WriteFile(mark + "[SysOption]\r\nPolicePortNo=9000\r\n");
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadInteger("SysOption", "PolicePortNo", 8885), 9000);
    ini.WriteInteger("SysOption", "PolicePortNo", 9001);
    EXPECT_EQ(ReadFile(), mark + "[SysOption]\r\nPolicePortNo=9001\r\n");
}

TEST_F(IniFileTest, WriteThroughSymbolicLinkKeepsTheLink) {
    const std::string target = folder_ + "Real.ini";
    std::ofstream(target, std::ios::binary) << "[S]\r\nk=1\r\n";
    fs::create_symlink(target, path_);
    TIniFile(path_).WriteString("S", "k", "2");
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(ReadFile(), "[S]\r\nk=2\r\n");
}

}  // namespace
