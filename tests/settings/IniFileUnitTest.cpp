/*
 * Runs an INI reader and writer on real files in a temporary folder and compares the results byte
 * for byte. The tests mostly put exact bytes at path_, call TIniFile, then look at the returned
 * value, at the whole file and at the folder's entries, because a write goes through a temporary
 * file that is renamed over the old one. Obstacles in the file's place (a folder, a read-only
 * file, a named pipe) must give defaults on a read and a std::runtime_error on a write. Several
 * tests change the process's umask, and one drops its user rights in a child process, so that the
 * test process keeps its own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EndedProcess.h"
#include "IniFileUnit.h"
#include "OptionFileFixture.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class IniFileTest : public vorsk::test::TOptionFileFixture {
protected:
    IniFileTest() : TOptionFileFixture("vorsk-ini") {}
};

TEST(ProfileIntegerTest, ReadsHexDecimalAndRefusesEverythingElse) {
    // The whole text has to be one number within int32_t: "12a" and "1 2" are refused rather than
    // read as 12 and 1. Hex takes the prefix 0x, 0X or $, so $2328 is 2*4096 + 3*256 + 2*16 + 8 =
    // 9000. A sign does not combine with a hex prefix, and $80000000 is refused as 2147483648, one
    // past INT32_MAX, instead of wrapping to a negative number.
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
    // The sample mixes CR LF with one bare LF, pads names and values with blanks, and repeats a
    // section in another case, so that one file covers each of the lookups below.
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
    // The first equals sign ends the key, and later ones belong to the value.
    EXPECT_EQ(ini.ReadString("SysOption", "Formula", ""), "a=b");
    // A key with nothing after the equals sign is present, so its text is empty and the default is
    // not used. The same empty text is no integer, which is why the next check gets its default
    // 8886.
    EXPECT_EQ(ini.ReadString("SysOption", "Empty", "default"), "");
    EXPECT_EQ(ini.ReadInteger("SysOption", "Empty", 8886), 8886);
    EXPECT_EQ(ini.ReadString("DoorlockOption", "PortName", "COM1"), "COM3");
    // The text "true" is not an integer, so a boolean falls back to its default. Asking twice with
    // opposite defaults proves that; one check alone could pass by a fixed answer.
    // SaveDoorlockRecord=2 is a number other than zero and so reads as true.
    EXPECT_FALSE(ini.ReadBool("DoorlockOption", "UseNativeDoorlockDb", false));
    EXPECT_TRUE(ini.ReadBool("DoorlockOption", "UseNativeDoorlockDb", true));
    EXPECT_TRUE(ini.ReadBool("DoorlockOption", "SaveDoorlockRecord", false));
    // A line ahead of the first section belongs to no section: neither a named section nor the
    // empty name reaches it.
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
    // The Wide value is one "a" and 1500 two-byte characters, 3001 bytes in all. The leading
    // single byte makes the 2047-byte limit fall exactly between two characters: 1 + 2 * 1023 =
    // 2047.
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

    // The limit in the middle of a character: that character goes whole.
    std::string even;
    for (int i = 0; i < 1500; ++i) even += chinese;
    WriteFile("[S]\r\nEven=" + even + "\r\n");
    // Without the leading "a", byte 2047 is the first half of character 1024. The cut therefore
    // goes back to 2046 bytes, 1023 whole characters, and Lookup has to apply the same cut as
    // ReadString.
    EXPECT_EQ(TIniFile(path_).ReadString("S", "Even", ""), even.substr(0, 2046));
    EXPECT_EQ(TIniFile(path_).Lookup("S", "Even").Value, even.substr(0, 2046));
}

// The environment's calls of a write, as "sync <file name>" and "rename <from> <to>".
class TRecordingIniEnv : public TIniFileEnv {
public:
    int SyncFile(int fd) override {
        // The descriptor's link under /proc/self/fd gives the path it is open on, so a sync can be
        // recorded by file name. The real call still follows, and the write works on the disk as
        // usual.
        calls.push_back("sync " + Name(fs::read_symlink("/proc/self/fd/" + std::to_string(fd))));
        return TIniFileEnv::SyncFile(fd);
    }
    int RenameFile(const std::string& from, const std::string& to) override {
        calls.push_back("rename " + Name(from) + " " + Name(to));
        return TIniFileEnv::RenameFile(from, to);
    }
    static std::string Name(const fs::path& path) {
        std::string name = path.filename().string();
        // The rest of a temporary name differs from run to run, so it is replaced by a fixed word
        // that the expected list can hold.
        if (name.starts_with("Option.ini.tmp-")) return "<temporary>";
        return name.empty() ? "<folder>" : name;
    }
    std::vector<std::string> calls;
};

// The new file is on the disk before it takes the old one's name, and the rename is made
// durable by syncing the folder: a power cut leaves the old file or the whole new one.
TEST_F(IniFileTest, NewFileIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
    WriteFile("[SysOption]\r\nPolicePortNo=8885\r\n");
    TRecordingIniEnv env;
    TIniFile(path_, env).WriteInteger("SysOption", "PolicePortNo", 9000);
    const std::string folderName = fs::path(temp_.Path()).filename().string();
    EXPECT_EQ(env.calls,
              (std::vector<std::string>{"sync <temporary>", "rename <temporary> Option.ini",
                                        "sync " + folderName}));
    EXPECT_EQ(ReadFile(), "[SysOption]\r\nPolicePortNo=9000\r\n");
}

TEST_F(IniFileTest, MissingOrUnreadableFileGivesDefaultsAndIsNotCreated) {
    EXPECT_EQ(TIniFile(path_).ReadInteger("SysOption", "PolicePortNo", 8885), 8885);
    EXPECT_FALSE(fs::exists(path_));
    // A folder in the file's place cannot be read as a file even by root, whom permission bits
    // would not stop.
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
    // The lookup ignores case, but the line keeps its indent and the file's own spelling of the
    // key. Everything from the blank before the equals sign on is replaced, so the trailing ";
    // note" goes with the old value.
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
    // The last line has no line break. The write to DoorlockOption must supply one first, or the
    // new key would be glued to COM3.
    WriteFile(
        "[SysOption]\r\n"
        "PolicePortNo=9000\r\n"
        "\r\n"
        "[DoorlockOption]\r\n"
        "PortName=COM3");
    TIniFile ini(path_);
    // The new key goes after the section's last filled line and before the blank line, so the
    // blank line still separates the two sections.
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

    // The file changes under an existing TIniFile, and the next writes must build on the new
    // content. They also take over its bare LF, where a file created from nothing gets CR LF.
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
        // A path that refuses writes still answers reads with the default and throws nothing.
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
    // With no umask in the way, a file created with wider permissions would show them here, so the
    // 0600 of New.ini can come only from the write itself.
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
    // If the mark were taken as part of the first line, the read would give 8885 and the write
    // would add a second [SysOption] at the end.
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
    // A rename onto the link's own name would put a plain file in its place, so the write has to
    // replace the file the link leads to.
    TIniFile(path_).WriteString("S", "k", "2");
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(ReadFile(), "[S]\r\nk=2\r\n");
}

TEST_F(IniFileTest, StaleTempFilesOfEndedWritesAreRemovedAndNothingElse) {
    // A temporary name ends in the writer's process id and a number. It is stale when that process
    // has ended and both parts are well formed; the parent process serves as a writer that is
    // still running.
    const std::string ended = std::to_string(EndedProcess());
    const std::string running = std::to_string(getppid());
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {"Option.ini.tmp-" + ended + "-0", true},    {"Option.ini.tmp-" + ended + "-17", true},
        {"Option.ini.tmp-" + running + "-3", false},  // a running writer's, about to be renamed
        {"Option.ini.tmp-" + ended, false},          {"Option.ini.tmp-" + ended + "-x", false},
        {"Option.ini.tmp-" + ended + "-1-2", false}, {"Option.ini.bak", false},
        {"Install.ini.tmp-" + ended + "-0", false},  // another file's
        {"XOption.ini.tmp-" + ended + "-0", false},
    };
    WriteFile("[SysOption]\r\nPolicePortNo=9000\r\n");
    for (const auto& c : cases) WriteBytes(folder_ + c.name, "[SysOption]\r\nPassword=pbkdf2\r\n");
    fs::create_directory(folder_ + "Option.ini.tmp-" + ended + "-5");  // not a file of ours

    EXPECT_EQ(TIniFile(path_).RemoveStaleTempFiles(), 2);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(folder_ + c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(folder_ + "Option.ini.tmp-" + ended + "-5"));
    EXPECT_EQ(ReadFile(), "[SysOption]\r\nPolicePortNo=9000\r\n");
}

// The temporary file of a write is owner-only (as Option.ini is) from its creation on, so
// the password hash it receives is never readable by others. Watched from a second thread
// during a run of writes: every temporary file seen must be owner-only.
TEST_F(IniFileTest, TempFilesAreNeverReadableByOthers) {
    WriteFile("[SysOption]\r\nPassword=x\r\n");
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    // Under this umask a file created with the usual 0666 becomes 0644, which others can read, so
    // a careless creation would show up.
    const mode_t oldMask = umask(022);
    int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // The watch is in place before the first write, so no creation goes by unreported.
    ASSERT_GE(inotify_add_watch(watch, folder_.c_str(), IN_CREATE), 0);
    std::atomic<bool> writing{true};
    std::atomic<int> seen{0};
    // The watcher thread alone touches this list until join, so it needs no lock.
    std::vector<std::string> readable;
    std::thread watcher([&] {
        alignas(inotify_event) char buffer[4096];
        while (writing) {
            pollfd ready{watch, POLLIN, 0};
            // The timeout of 100 ms lets the loop notice that writing has ended when no more
            // events come.
            if (poll(&ready, 1, 100) <= 0) continue;
            ssize_t length = read(watch, buffer, sizeof buffer);
            // One read can return several events, each a header followed by event->len bytes of
            // name, so the step to the next one varies.
            for (ssize_t at = 0; at < length;) {
                auto* event = reinterpret_cast<inotify_event*>(buffer + at);
                std::string name = event->len ? event->name : "";
                struct stat status {};
                // The file may have been renamed away before stat gets to it. Such an event is not
                // counted, which is why the writes go on until 20 files were seen, or 200 writes
                // at most.
                if (name.find(".tmp-") != std::string::npos &&
                    stat((folder_ + name).c_str(), &status) == 0) {
                    ++seen;
                    if (status.st_mode & 077) readable.push_back(name);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    });
    TIniFile ini(path_);
    for (int i = 0; i < 200 && seen < 20; ++i)
        ini.WriteString("SysOption", "Password", "pbkdf2-sha256$" + std::to_string(i));
    writing = false;
    watcher.join();
    close(watch);
    umask(oldMask);
    EXPECT_GT(seen, 0) << "no temporary file was caught";
    // The text after << is evaluated only on failure, when the list has a first element.
    EXPECT_TRUE(readable.empty()) << readable.size() << " readable, first " << readable.front();
    struct stat status {};
    ASSERT_EQ(stat(path_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A named pipe in the file's place is never waited on: reads give the defaults, writes fail.
TEST_F(IniFileTest, NamedPipeInPlaceOfTheFileIsUnreadable) {
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // The calls run in a second thread, so that a blocked open can be noticed after 30 s instead
    // of hanging the test.
    auto work = std::async(std::launch::async, [this] {
        TIniFile ini(path_);
        std::string value = ini.ReadString("SysOption", "Password", "default") + "," +
                            std::to_string(ini.ReadInteger("SysOption", "PolicePortNo", 8885));
        try {
            ini.WriteString("SysOption", "Password", "x");
            value += ",written";
        } catch (const std::runtime_error&) {
            value += ",refused";
        }
        return value;
    });
    if (work.wait_for(30s) != std::future_status::ready) {
        // Let every reader stuck in open or read go: writers come and leave.
        do {
            // Opening a pipe for writing without blocking succeeds only while a reader has it open
            // or waits in open. That lets the reader go on, and the close then gives it the end of
            // the file. It is repeated because the work may open the pipe several times, and the
            // future's destructor would wait for the thread for ever.
            int writer = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        } while (work.wait_for(100ms) != std::future_status::ready);
        FAIL() << "blocked on the named pipe";
    }
    EXPECT_EQ(work.get(), "default,8885,refused");
    EXPECT_TRUE(fs::is_fifo(path_));
}

}  // namespace
