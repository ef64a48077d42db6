#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "OptionFileFixture.h"
#include "OptionUnit.h"
#include "PasswordUnit.h"
#include "SysOptionUnit.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

class SysOptionTest : public vorsk::test::TOptionFileFixture {
protected:
    SysOptionTest() : TOptionFileFixture("vorsk-option") {}
};

// The hash of "abc" with a cheap round count, as an installation could have stored it.
const std::string InstalledHash =
    "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$0EOJLIgDEvPpyqjXh/AaOWDLfOGa+wEJPasi2gajFlA=";

// The file a Save writes when it starts from no file, after the given password line.
std::string NineKeys(const std::string& password) {
    // The key order is the order in which Save writes them, since a missing key is added at the
    // end of its section. The caller passes the password line's value because the hash is known
    // only after Save.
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
    // Neither Load may create the file or anything else in the folder.
    EXPECT_TRUE(FolderEntries().empty());
}

TEST_F(SysOptionTest, ValuesAreReadInTheirFormsAndUnusableOnesGiveTheDefault) {
    const struct {
        const char* line;
        // Just one of the two member pointers is set in a case; a null integer pointer means the
        // boolean is compared, with expected as 0 or 1.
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
        {"[SysOption]\r\nLogKeepDays=30", &TSysOption::LogKeepDays, nullptr, 30},
        {"[SysOption]\r\nLogKeepDays=30 days", &TSysOption::LogKeepDays, nullptr, 0},
        {"[SysOption]\r\nIdleSeconds=30", &TSysOption::IdleSeconds, nullptr, 30},
        {"[SysOption]\r\nIdleSeconds=soon", &TSysOption::IdleSeconds, nullptr, 0},
    };
    // The number 4294967296 is 2 to the power 32 and would become 0 if cut to 32 bits; the
    // expected 8885 shows that it is refused instead. For booleans, a nonzero number such as 2 or
    // -1 is true, while the word "true" is no number and gives the default, false.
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

TEST_F(SysOptionTest, KeysOfOurOwnAreReadButNeverWritten) {
    const std::string written =
        "[SysOption]\r\nAllowedPeers = 192.168.1.20, 10.0.0.0/8 \r\n"
        "LogKeepDays=0x1e\r\n";
    WriteFile(written);
    TSysOption sys(path_);
    sys.Load();
    // Blanks around the value are trimmed, those inside the list stay.
    EXPECT_EQ(sys.AllowedPeers, "192.168.1.20, 10.0.0.0/8");
    EXPECT_EQ(sys.LogKeepDays, 30);
    // Both fields are changed in memory first, so a Save that wrote them would alter the file's
    // text and be noticed.
    sys.AllowedPeers = "10.1.1.1";
    sys.LogKeepDays = 7;
    sys.Save();
    const std::string saved = ReadFile();
    // The keys that Save adds go below the existing lines, so the original text must survive as
    // the beginning, with 0x1e still in hexadecimal.
    EXPECT_TRUE(saved.starts_with(written)) << saved;
    EXPECT_EQ(saved.find("10.1.1.1"), std::string::npos);
}

TEST_F(SysOptionTest, SaveWithoutFileWritesExactlyTheNineKeysWithTheHashedPassword) {
    TSysOption sys(path_);
    sys.Load();
    sys.Save();
    // Save also puts the hash into the object's own field, which is what the comparisons below
    // use.
    ASSERT_TRUE(IsPasswordHash(sys.Password));
    // An empty password is hashed like any other, so the file does not show that none was set.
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
    // Load hands out the old plain text unchanged; the hash replaces it on Save.
    EXPECT_EQ(sys.Password, "Secret");
    EXPECT_EQ(sys.PolicePortNo, 9000);
    sys.DelayMinutes = -5;
    sys.Save();

    ASSERT_TRUE(IsPasswordHash(sys.Password));
    EXPECT_TRUE(PasswordMatches(sys.Password, "Secret"));
    // Keys already in the file keep their place and spelling, as policeportno does. Missing ones
    // join the end of their section: MemberPortNo comes after the user's Note line and before the
    // empty line.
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
    // A fresh object reads the file again, so the check covers what is stored and not what sys
    // still holds in memory.
    TSysOption reloaded(path_);
    reloaded.Load();
    EXPECT_EQ(reloaded.Password, hashed);
    EXPECT_EQ(reloaded.DelayMinutes, -5);
    port.Load();
    EXPECT_EQ(port.PortName, "COM4");
}

TEST_F(SysOptionTest, InstallationDefaultAppliesWhileTheFileHoldsNoPassword) {
    WriteFile("[Install]\r\nDefaultPassword=" + InstalledHash + "\r\n", "Install.ini");
    // This file has no Password key at all, which is the condition for the installation's default
    // to apply.
    WriteFile("[SysOption]\r\nPolicePortNo=9000\r\n");
    TSysOption sys(path_);
    sys.Load();
    EXPECT_EQ(sys.Password, InstalledHash);

    // Saving keeps the installation's hash as it is: it is already a hash.
    sys.Save();
    EXPECT_EQ(sys.Password, InstalledHash);
    // The line breaks on both sides make the search match a whole line, not part of a longer key
    // or value.
    EXPECT_NE(ReadFile().find("\r\nPassword=" + InstalledHash + "\r\n"), std::string::npos);

    // A "Password" key, even an empty one, wins over the installation's default.
    WriteFile("[SysOption]\r\nPassword=\r\n");
    sys.Load();
    EXPECT_EQ(sys.Password, "");
}

// The two saves of the program: a password change and the reader port window's OK.
struct TSaveCase {
    const char* name;
    std::function<void(const std::string& path)> save;
    // The save writes the password's hash: the file ends up readable by its owner only.
    bool ownerOnly = false;
};

const TSaveCase SaveCases[] = {
    {"password change",
     [](const std::string& path) {
         TSysOption sys(path);
         sys.Load();
         sys.Password = InstalledHash;  // already hashed: no hashing cost
         sys.PolicePortNo = 9001;
         sys.Save();
     },
     true},
    {"reader port",
     [](const std::string& path) {
         TOption port(path);
         port.Load();
         port.PortName = "COM7";
         port.Save();
     }},
};

// InstalledHash must stay defined above this: objects in one source file are initialised in order
// of definition. The password line alone is longer than the 64 bytes that the full-disk test
// allows.
const std::string HandMadeFile =
    "; kept by the hotel: a file longer than the disk has room for\r\n"
    "[SysOption]\r\n"
    "Password=" +
    InstalledHash +
    "\r\n"
    "PolicePortNo=9000\r\n"
    "\r\n"
    "[DoorlockOption]\r\n"
    "PortName=COM3\r\n";

// Files of this process may grow to `bytes` at most, as on a nearly full disk: a write
// past it fails (EFBIG) instead of ending the process.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        // Going past the limit raises SIGXFSZ, which ends the process by default; once it is
        // ignored, the write returns an error instead.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        // Lowers just the soft limit. The hard limit stays, so the destructor may raise the soft
        // one again without special rights.
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~TFileSizeLimit() {
        // The limit goes back first: with the old handler restored while the limit was still low,
        // a write could end the process.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    // A copy would restore the limit and the handler a second time, and possibly too early.
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

// A disk that fills up in the middle of a save must not leave Option.ini cut short: the
// old file stays whole, and the save fails with the path.
TEST_F(SysOptionTest, SaveOnAFullDiskLeavesTheOldFileWhole) {
    for (const TSaveCase& c : SaveCases) {
        SCOPED_TRACE(c.name);
        WriteFile(HandMadeFile);
        {
            // The inner block ends the limit before the checks and before the next round's
            // WriteFile, whose content is longer than 64 bytes.
            TFileSizeLimit nearlyFull(64);
            try {
                c.save(path_);
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(std::string(error.what()), "Unable to write to " + path_);
            }
        }
        EXPECT_EQ(ReadFile(), HandMadeFile);
        // The partly written temporary file must be gone as well.
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"Option.ini"});
    }
}

// A save keeps the permissions the administrator gave the file, whatever the process's umask
// would give a new file; a password change (the hash) leaves it readable by its owner only,
// also a file copied from the sample with the usual 0644.
TEST_F(SysOptionTest, SaveKeepsThePermissionsOfTheFile) {
    const mode_t previousUmask = umask(022);
    constexpr fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    for (const TSaveCase& c : SaveCases) {
        for (fs::perms perms : {ownerOnly, ownerOnly | fs::perms::group_read,
                                ownerOnly | fs::perms::group_read | fs::perms::others_read}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(int(perms)));
            WriteFile(HandMadeFile);
            fs::permissions(path_, perms);
            c.save(path_);
            EXPECT_EQ(fs::status(path_).permissions(), c.ownerOnly ? ownerOnly : perms);
            EXPECT_NE(ReadFile(), HandMadeFile);
        }
    }
    umask(previousUmask);
}

TEST_F(SysOptionTest, UnwritableFileFailsWithItsFullPath) {
    // A plain file where a folder is needed makes the path unusable even for root, whom permission
    // bits would not stop.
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
    // Loading from the impossible path is no error and gives defaults; the save is what reports
    // it.
    port.Load();
    EXPECT_THROW(port.Save(), std::runtime_error);

    // The second obstacle: a folder that carries the file's own name.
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
