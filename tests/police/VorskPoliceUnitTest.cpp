#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CodePageUnit.h"
#include "DateTimeUnit.h"
#include "LogFileUnit.h"
#include "PoliceTestSupport.h"
#include "ProgramFolderUnit.h"
#include "SampleIdCard.h"
#include "SharedLibraryUnit.h"
#include "VorskLibraryUnit.h"
#include "VorskPoliceUnit.h"

namespace {

using police_test::LogEntries;
using police_test::ReadBytes;
using police_test::TTempFolder;
using police_test::WriteBytes;

using vorsk::test::SampleCard;

// The reader device on the real reader library, with the simulated reader's settings, the
// log and the path base in a temporary folder.
class VorskPoliceTest : public testing::Test {
protected:
    VorskPoliceTest()
        : library_(ProgramFile("libVorsk.so")),
          log_(folder_.File("test.LOG")),
          device_(library_, &log_, nullptr, folder_.File("tt")) {
        // Set after the library is loaded and the device built, so the settings have to be looked
        // up later, when a command runs.
        setenv("VORSK_SIM_INI", folder_.File("VorskSim.ini").c_str(), 1);
    }
    ~VorskPoliceTest() override { unsetenv("VORSK_SIM_INI"); }

    // Replaces the whole file, so settings from an earlier call do not linger.
    void SetReader(const std::string& ini) { WriteBytes(folder_.File("VorskSim.ini"), ini); }
    std::vector<std::string> Entries() const { return LogEntries(ReadBytes(log_.FileName())); }

    // True when the reader's port is open: a verify on an attached reader with a card
    // only fails with -6 when it is closed.
    bool PortOpen() {
        // Overwrites the test's reader settings, so that a forced failure such as VerifyResult=-2
        // cannot be mistaken for a closed port. For that reason it belongs after the other checks.
        SetReader(SampleCard);
        int32_t fixed = TVorskLibrary::SecondFixedInteger;
        return library_.UCommand1(TVorskLibrary::VerifyCommand, 1, &fixed) ==
               TVorskLibrary::SuccessResult;
    }

    // device_ uses the library, the log and the folder, so it is declared last: built after them
    // and destroyed before them.
    TTempFolder folder_;
    TVorskLibrary library_;
    TLogFile log_;
    TVorskPolice device_;
};

TEST_F(VorskPoliceTest, FailedCommandLogsOneEntryAndClosesTheReader) {
    struct TCase {
        const char* name;
        const char* ini;  // null: no VorskSim.ini, no reader attached
        const char* entry;
    };
    const TCase cases[] = {
        {"NoReader", nullptr, "端口打开失败 nRet=-6"},
        {"OpenFails", "[Reader]\nOpenResult=-6\n", "端口打开失败 nRet=-6"},
        {"NoCard", "[Reader]\nVerifyResult=-2\n", "验证卡片失败 nRet=-2"},
        {"ReadError", "[Reader]\nReadResult=-4\n", "读卡内信息失败 nRet=-4"},
        {"PhotoDecodeError", "[Reader]\nReadResult=-1\n", "读卡内信息失败 nRet=-1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one folder, so the log and the settings of the case before go first.
        // Removing a file that is not there is no error.
        std::filesystem::remove(log_.FileName());
        std::filesystem::remove(folder_.File("VorskSim.ini"));
        // The card is complete in these cases, so the result in the [Reader] section is the one
        // thing that fails.
        if (c.ini) SetReader(std::string(c.ini) + SampleCard);

        EXPECT_EQ(device_.ReadGuest(), nullptr);
        // The comparison is with the whole list: a second entry, say for the close, would fail it
        // too. The number in the text is the result set in the ini.
        EXPECT_EQ(Entries(), std::vector<std::string>{c.entry});
        EXPECT_FALSE(std::filesystem::exists(folder_.File("tt.txt")));
        EXPECT_FALSE(PortOpen());
    }
}

TEST_F(VorskPoliceTest, SuccessfulReadFillsTheGuestAndLogsFiveFields) {
    SetReader(SampleCard);
    std::unique_ptr<TGuest> guest = device_.ReadGuest();
    ASSERT_NE(guest, nullptr);

    EXPECT_EQ(guest->Name, Cp("张三"));
    EXPECT_EQ(guest->GenderID, "0");
    EXPECT_EQ(guest->Nationality, Cp("汉"));
    EXPECT_EQ(guest->Birthday, "19900307");
    EXPECT_EQ(guest->Address, Cp("北京市东城区景山前街4号"));
    EXPECT_EQ(guest->IdCardNo, "11010119900307803X");
    // The card supplies none of these, and the device leaves them empty; values such as card type
    // 11 appear later, when the guest is turned into XML.
    for (const std::string* empty :
         {&guest->RoomNo, &guest->EnterTime, &guest->IdCardTypeID, &guest->SalutationID,
          &guest->CountryCode, &guest->ProvinceCode})
        EXPECT_EQ(*empty, "");

    EXPECT_EQ(Entries(), (std::vector<std::string>{"性别：男", "名族：汉族", "生日：19900307",
                                                   "住址：北京市东城区景山前街4号",
                                                   "证件号：11010119900307803X"}));
    // The guest's name must stay out of the log. The search runs on the raw file, hence the name
    // in code page bytes.
    EXPECT_EQ(ReadBytes(log_.FileName()).find(Cp("张三")), std::string::npos);
    // The library left its record under the path base it was given.
    EXPECT_EQ(std::filesystem::file_size(folder_.File("tt.txt")), 256u);
    EXPECT_TRUE(std::filesystem::exists(folder_.File("tt.bmp")));
    EXPECT_FALSE(PortOpen());
}

// Sex=1 alone gives GenderID 0; 2, 9, 0, 7 and an empty value all give 1. The nation code goes
// through the library's text, so 05 becomes 维吾尔族 and then 维吾尔, while an empty or unknown code such
// as 99 ends as empty text.
TEST_F(VorskPoliceTest, SexAndNationMapping) {
    struct TCase {
        const char* sex;
        const char* nation;
        const char* genderId;
        const char* nationality;  // UTF-8
    };
    const TCase cases[] = {
        {"1", "01", "0", "汉"}, {"2", "05", "1", "维吾尔"}, {"9", "56", "1", "基诺"},
        {"0", "03", "1", "回"}, {"", "", "1", ""},          {"7", "99", "1", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("Sex=") + c.sex + " Nation=" + c.nation);
        SetReader(std::string("[Card]\nName=X\nSex=") + c.sex + "\nNation=" + c.nation + "\n");
        std::unique_ptr<TGuest> guest = device_.ReadGuest();
        ASSERT_NE(guest, nullptr);
        EXPECT_EQ(guest->GenderID, c.genderId);
        EXPECT_EQ(guest->Nationality, Cp(c.nationality));
    }
}

// A clock that moves on by one second at every reading.
class TTickingClock final : public TClock {
public:
    TDateTime Now() const override {
        return EncodeDateTime({2024, 3, 1, 0, 0, 0, 0}) + static_cast<double>(ticks_++) / 86400.0;
    }

private:
    mutable std::atomic<long> ticks_{0};
};

// Reads at once run one after the other, and each read's five entries stand together under
// one stamp, also while another thread writes to the same log.
TEST_F(VorskPoliceTest, ConcurrentReadsRunOneAtATime) {
    SetReader(std::string("[Reader]\nReadDelayMs=20\n") + SampleCard);
    TTickingClock ticking;
    SetClock(&ticking);
    constexpr int Readers = 6;
    std::vector<std::unique_ptr<TGuest>> guests(Readers);
    {
        std::atomic<bool> reading = true;
        std::jthread other([this, &reading] {
            while (reading) {
                log_.WriteLine("other");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        {
            std::vector<std::jthread> threads;
            for (int i = 0; i < Readers; ++i)
                threads.emplace_back([this, &guests, i] { guests[i] = device_.ReadGuest(); });
        }
        reading = false;
    }
    SetClock(nullptr);
    for (const auto& guest : guests) {
        ASSERT_NE(guest, nullptr);
        EXPECT_EQ(guest->IdCardNo, "11010119900307803X");
    }
    const std::string raw = ReadBytes(log_.FileName());
    std::vector<std::string> lines;
    std::istringstream content(raw);
    for (std::string line; std::getline(content, line);)
        if (!line.ends_with(" other\r")) lines.push_back(line);
    ASSERT_EQ(lines.size(), 5u * Readers);
    const std::size_t stampBytes = std::string_view("2024-03-01 00:00:00 ").size();
    for (std::size_t i = 0; i < lines.size(); i += 5) {
        EXPECT_EQ(lines[i].substr(stampBytes), Cp("性别：男") + "\r");
        const std::string group = lines[i] + "\n" + lines[i + 1] + "\n" + lines[i + 2] + "\n" +
                                  lines[i + 3] + "\n" + lines[i + 4] + "\n";
        EXPECT_NE(raw.find(group), std::string::npos) << "another entry stands in a read's";
        for (std::size_t k = 1; k < 5; ++k)
            EXPECT_EQ(lines[i + k].substr(0, stampBytes), lines[i].substr(0, stampBytes));
    }
}

// One call of UCommand1 as the reader library received it.
struct TCommandCall {
    uint8_t Command;
    int32_t Arg2;
    int32_t Arg3;
    int32_t Arg4;      // the integer; 0 for the read
    std::string Path;  // the read's path base; empty for the others
    // Lets EXPECT_EQ compare whole vectors of calls, path included.
    bool operator==(const TCommandCall&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it in failure messages. The cast to
// int matters, as a uint8_t would print as a character: the open command shows as 0x41 and not as
// A.
void PrintTo(const TCommandCall& call, std::ostream* out) {
    *out << "{0x" << std::hex << int(call.Command) << std::dec << ", " << call.Arg2 << ", "
         << call.Arg3 << ", " << call.Arg4 << ", \"" << call.Path << "\"}";
}

// The reader device on a reader library that records every command it receives.
class VorskPoliceCommandsTest : public testing::Test {
protected:
    // The library is opened twice from the same path, once for the device to drive and once to
    // reach the recording functions. Both share one state, so what the device sends can be read
    // through record_.
    VorskPoliceCommandsTest()
        : library_(RECORDING_VORSK_PATH),
          record_("The recording reader library", RECORDING_VORSK_PATH),
          device_(library_, &log_, nullptr, folder_.File("tt")) {}

    // Forgets the calls so far; every command succeeds again.
    void Reset() { record_.ResolveFunction<void (*)()>("RecordingVorskReset")(); }
    // The result holds for later calls of this command until Reset clears it.
    void SetResult(uint8_t command, int32_t result) {
        record_.ResolveFunction<void (*)(uint8_t, int32_t)>("RecordingVorskSetResult")(command,
                                                                                       result);
    }
    std::vector<TCommandCall> Calls() const {
        // The recorder stops storing after 32 calls. A read takes at most four here, so a Reset
        // before each case keeps the count well below that.
        const int count = record_.ResolveFunction<int (*)()>("RecordingVorskCallCount")();
        auto get =
            record_.ResolveFunction<void (*)(int, uint8_t*, int32_t*, int32_t*, int32_t*, char*)>(
                "RecordingVorskCall");
        std::vector<TCommandCall> calls;
        for (int i = 0; i < count; ++i) {
            TCommandCall call{};
            // Must hold 256 bytes, because RecordingVorskCall copies its full path field whatever
            // the length of the text. The recorder zeroes a record and copies at most 255
            // characters, so the text ends in a NUL.
            char path[256];
            get(i, &call.Command, &call.Arg2, &call.Arg3, &call.Arg4, path);
            call.Path = path;
            calls.push_back(call);
        }
        return calls;
    }

    TTempFolder folder_;
    TVorskLibrary library_;
    TSharedLibrary record_;
    TLogFile log_{folder_.File("test.LOG")};
    TVorskPolice device_;
};

// Open with 0, verify, read and close with 1, each with the two fixed integers (the read
// with the path base in place of the second); the close follows every failure.
TEST_F(VorskPoliceCommandsTest, EachReadSendsItsCommandsWithTheirArguments) {
    constexpr int32_t First = TVorskLibrary::FirstFixedInteger;
    constexpr int32_t Second = TVorskLibrary::SecondFixedInteger;
    // The expected calls carry command, three integers and path; the read has 0 as its last
    // integer because the path takes that argument's place.
    const TCommandCall open{0x41, 0, First, Second, ""};
    const TCommandCall verify{0x43, 1, First, Second, ""};
    const TCommandCall read{0x44, 1, First, 0, folder_.File("tt")};
    const TCommandCall close{0x42, 1, First, Second, ""};
    const struct {
        const char* name;
        // The open, verify and read commands are 0x41, 0x43 and 0x44, so 0 is free to mean that no
        // step fails.
        uint8_t failing;  // 0: none
        int32_t result;
        std::vector<TCommandCall> calls;
    } cases[] = {
        {"card read", 0, 0, {open, verify, read, close}},
        {"no reader", 0x41, -6, {open, close}},
        {"no card", 0x43, -2, {open, verify, close}},
        {"read error", 0x44, -4, {open, verify, read, close}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before SetResult, since it also clears the results set so far.
        Reset();
        if (c.failing) SetResult(c.failing, c.result);
        // A guest is due exactly when no step was made to fail.
        EXPECT_EQ(device_.ReadGuest() != nullptr, c.failing == 0);
        EXPECT_EQ(Calls(), c.calls);
    }
}

TEST(NationalityOf, RemovesExactlyOneClosingClanCharacter) {
    const std::pair<const char*, const char*> cases[] = {
        {"汉族", "汉"},
        {"维吾尔族", "维吾尔"},
        {"族", ""},
        {"其他", "其他"},
        {"外国血统中国籍人士", "外国血统中国籍人士"},
        {"族族", "族"},
        {"", ""},
        {"a", "a"},
        {"Han族", "Han"},
    };
    for (const auto& [folk, nationality] : cases) {
        SCOPED_TRACE(folk);
        EXPECT_EQ(NationalityOf(Cp(folk)), Cp(nationality));
    }
    // The last two bytes are those of "族" (D7 E5), but the characters are 81 D7 and a cut-off
    // E5: no "族" ends this text, so it stays whole.
    const std::string splitDifferently = "\x81\xD7\xE5";
    EXPECT_EQ(NationalityOf(splitDifferently), splitDifferently);
    // 80 and FF are one byte each, never the lead of a pair: "族" follows them.
    EXPECT_EQ(NationalityOf("\x80\xD7\xE5"), "\x80");
    EXPECT_EQ(NationalityOf("\xFF\xD7\xE5"), "\xFF");
}

// Blanks, tabs and line ends around the text are ignored, but the rest must be exactly 男: 男人 gives
// 1, as do empty and unknown texts.
TEST(GenderIdOf, MaleOnlyForTrimmedMaleText) {
    const std::pair<const char*, const char*> cases[] = {
        {"男", "0"}, {"男  ", "0"}, {" \t男\r\n", "0"}, {"女", "1"},
        {"", "1"},   {"男人", "1"}, {"未说明", "1"},    {"M", "1"},
    };
    for (const auto& [sex, genderId] : cases) {
        SCOPED_TRACE(sex);
        EXPECT_EQ(GenderIdOf(Cp(sex)), genderId);
    }
}

}  // namespace
