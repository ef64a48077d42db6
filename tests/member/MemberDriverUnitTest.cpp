// The driver adapter on the real simulated device libMemberSim.so, in a temporary program
// folder whose MemberSim.ini each test writes; and the drivers the adapter refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CodePageUnit.h"
#include "MemberDriverUnit.h"
#include "TempFolder.h"

namespace {

const std::string SimDriver = MEMBER_SIM_PATH;

// Returns only text that ends with a line feed: "a\nb" gives just "a", and an empty file gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (std::size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1)
        lines.push_back(text.substr(pos, end - pos));
    return lines;
}

// The journal lines without their time stamps (date and time: the first 24 characters).
std::vector<std::string> Journal(const TTempFolder& folder) {
    std::vector<std::string> calls;
    // A line of 24 characters or fewer is kept whole, so an unexpected line shows up in the
    // comparison; substr would throw if it were shorter than 24.
    for (const std::string& line : Lines(ReadBytes(folder.File("MemberSim.journal"))))
        calls.push_back(line.size() > 24 ? line.substr(24) : line);
    return calls;
}

class MemberDriverTest : public testing::Test {
protected:
    // The driver is already open when a test calls this. Tests rewrite the settings between calls
    // and expect the next call to follow them.
    void SetIni(const std::string& text) { WriteBytes(folder_.File("MemberSim.ini"), text); }

    // Must be declared before driver_, which is opened on this folder. Destruction runs the other
    // way round, so the driver goes before its folder does.
    TTempFolder folder_;
    TMemberDriver driver_{SimDriver, folder_.Folder()};
};

TEST_F(MemberDriverTest, WrittenNumberIsReadBackWithTheCardOnTheDevice) {
    // The text from the semicolon on is a comment in the settings: the guest name read back is
    // expected to be 王晓明 alone.
    SetIni(
        "[Card]\nCardNo=M1\nPassword=802615\nExpireDate=2028-12-31\nGuestName=王晓明 ; name\n"
        "Score=1260\n");
    std::string cardNo, password, expireDate, guestName, score;
    EXPECT_TRUE(driver_.ReadCard(false, cardNo, password, expireDate, guestName, score, -1));
    EXPECT_EQ(cardNo, "M1");
    EXPECT_EQ(CodePageToUtf8(guestName), "王晓明");

    EXPECT_TRUE(driver_.WriteCard(Cp("会员-42"), "pass99", "", "abc", 11));
    // Only the card number follows the write. The password still comes from the settings (802615,
    // not pass99), as do the expiry date, name and score.
    EXPECT_TRUE(driver_.ReadCard(true, cardNo, password, expireDate, guestName, score, 11));
    EXPECT_EQ(CodePageToUtf8(cardNo), "会员-42");
    EXPECT_EQ(password, "802615");
    EXPECT_EQ(expireDate, "2028-12-31");
    EXPECT_EQ(CodePageToUtf8(guestName), "王晓明");
    EXPECT_EQ(score, "1260");

    // The journal gives the values of a write by their length: pass99 is 6, the empty text 0 and
    // abc 3.
    EXPECT_EQ(Journal(folder_),
              (std::vector<std::string>{
                  "ReadCard channel=-1 readOption=0 inFlight=1 result=success",
                  "WriteCard channel=11 value2=6 value3=0 value4=3 inFlight=1 result=success",
                  "ReadCard channel=11 readOption=1 inFlight=1 result=success"}));
    // Searches the raw file, time stamps included, for the password that was written.
    EXPECT_EQ(ReadBytes(folder_.File("MemberSim.journal")).find("pass99"), std::string::npos);
}

TEST_F(MemberDriverTest, ResultsFailuresAndErrorsByTable) {
    struct TCase {
        const char* ini;
        bool written;
        const char* error;  // the exception's text (UTF-8 here, code page in it); null: none
        std::string cardNo = "M";
    };
    // Sections, keys and results are matched without regard to case. An error without a text of
    // its own gets a default one, a result that is none of the three known words is an error
    // itself, and a setting for reading leaves writing alone.
    const TCase cases[] = {
        {"", true, nullptr},
        {"[WriteCard]\nResult=failure\n", false, nullptr},
        {"[writecard]\nresult=ERROR\nError=写卡器未连接\n", false, "写卡器未连接"},
        {"[WriteCard]\nResult=error\n", false, "模拟会员卡设备出错"},
        {"[WriteCard]\nResult=maybe\n", false,
         "MemberSim.ini: [WriteCard] Result=maybe is not success, failure or error"},
        {"[ReadCard]\nResult=error\nError=x\n", true, nullptr},
        // As long as a request can carry, and one byte more than the card holds: a failed
        // write, never an error.
        {"", true, nullptr, std::string(16383, '7')},
        {"", false, nullptr, std::string(16384, '7')},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.ini) + " card number of " + std::to_string(c.cardNo.size()));
        SetIni(c.ini);
        try {
            EXPECT_EQ(driver_.WriteCard(c.cardNo, "", "", "", -1), c.written);
            // Reached only when the call did not throw, so a row that expects an error fails here.
            EXPECT_EQ(c.error, nullptr);
        } catch (const TMemberDriverError& error) {
            // Has to end the test: comparing a string with a null pointer on the next line would
            // be undefined.
            ASSERT_NE(c.error, nullptr) << error.what();
            EXPECT_EQ(CodePageToUtf8(error.what()), c.error);
        }
    }
}

TEST_F(MemberDriverTest, FailedReadStillHandsOutTheFieldsAndErrorsReachEveryOperation) {
    SetIni(
        "[ReadCard]\nResult=failure\n[Card]\nCardNo=77\nPassword=1\n"
        "[OpenPort]\nResult=error\nError=串口被占用\n[Beep]\nResult=error\nError=b\n"
        "[ClosePort]\nResult=error\nError=c\n[Configure]\nResult=error\nError=d\n");
    std::string cardNo, password, expireDate, guestName, score;
    // A false result does not clear the outputs: the card number and password are still handed
    // out. A caller must therefore go by the result, not by whether the fields are filled.
    EXPECT_FALSE(driver_.ReadCard(false, cardNo, password, expireDate, guestName, score, -1));
    EXPECT_EQ(cardNo, "77");
    EXPECT_EQ(password, "1");
    EXPECT_THROW(driver_.OpenPort(), TMemberDriverError);
    EXPECT_THROW(driver_.Beep(), TMemberDriverError);
    EXPECT_THROW(driver_.ClosePort(), TMemberDriverError);
    EXPECT_THROW(driver_.Configure(), TMemberDriverError);
    // EXPECT_THROW above checks only the type, so the operation is called again to compare the
    // text.
    try {
        driver_.OpenPort();
    } catch (const TMemberDriverError& error) {
        EXPECT_EQ(CodePageToUtf8(error.what()), "串口被占用");
    }
}

// Each output has room for anything a request can carry (16383 bytes and the NUL), so a long
// card number written is read back whole; a longer text is an error, never cut.
TEST_F(MemberDriverTest, TextLongerThanItsBufferIsAnErrorNeverCut) {
    std::string cardNo, password, expireDate, guestName, score;
    const std::string longName = "王晓明" + std::string(300, 'n');
    // The score of 16383 bytes fills its buffer exactly, with the NUL in the last place.
    SetIni("[Card]\nCardNo=1\nGuestName=" + longName + "\nScore=" + std::string(16383, '9') + "\n");
    // Replaces the card number 1 from the settings, so the read below shows that 256 digits pass
    // both ways.
    EXPECT_TRUE(driver_.WriteCard(std::string(256, '8'), "", "", "", -1));
    EXPECT_TRUE(driver_.ReadCard(false, cardNo, password, expireDate, guestName, score, -1));
    EXPECT_EQ(cardNo, std::string(256, '8'));
    EXPECT_EQ(CodePageToUtf8(guestName), longName);
    EXPECT_EQ(score.size(), 16383u);

    // One byte more than the score above leaves no room for the NUL, so the read has to throw.
    SetIni("[Card]\nCardNo=1\nGuestName=" + std::string(16384, 'n') + "\n");
    EXPECT_THROW(driver_.ReadCard(false, cardNo, password, expireDate, guestName, score, -1),
                 TMemberDriverError);
}

// A driver that breaks the header's rules is an error, never an ordinary outcome: a text that
// does not end inside its buffer is not read past it, a status the header does not know is
// no failure.
TEST(MemberDriverRogue, TextsWithoutTheirEndAndUnknownStatusesAreErrors) {
    TTempFolder folder;
    TMemberDriver driver(ROGUE_DRIVER_PATH, folder.Folder());
    std::string cardNo, password, expireDate, guestName, score;
    // On channel -1 this driver keeps to the rules, which shows that the errors below come from
    // the answers and not from opening it.
    EXPECT_TRUE(driver.ReadCard(false, cardNo, password, expireDate, guestName, score, -1));
    struct TCase {
        int32_t channel;
        const char* message;
    };
    // The channel selects how the driver misbehaves: 1 and 5 give a text without its end, 2 gives
    // a status that is not defined.
    const TCase reads[] = {{1, "The member card driver gave a text without its end"},
                           {5, "The member card driver gave a text without its end"},
                           {2, "The member card driver returned the unknown status 3"}};
    for (const TCase& c : reads) {
        SCOPED_TRACE(c.channel);
        try {
            driver.ReadCard(false, cardNo, password, expireDate, guestName, score, c.channel);
            // Reports the length only, since the content could be whatever lay in the buffer.
            ADD_FAILURE() << "no error; card number of " << cardNo.size() << " bytes";
        } catch (const TMemberDriverError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    EXPECT_TRUE(driver.WriteCard("M", "", "", "", -1));
    EXPECT_THROW(driver.WriteCard("M", "", "", "", 2), TMemberDriverError);
    EXPECT_THROW(driver.Configure(), TMemberDriverError);
    EXPECT_THROW(driver.OpenPort(), TMemberDriverError);
    EXPECT_THROW(driver.ClosePort(), TMemberDriverError);
    EXPECT_THROW(driver.Beep(), TMemberDriverError);
}

// Calls from many threads at once reach the driver one at a time: the simulated device
// journals how many calls were inside it when each began.
TEST_F(MemberDriverTest, SimultaneousCallsReachTheDriverOneAtATime) {
    // The delay keeps each call inside the device for 20 ms, long enough for the eight threads to
    // overlap there if nothing held them back.
    SetIni("[ReadCard]\nDelayMs=20\n[WriteCard]\nDelayMs=20\n");
    // Atomic because several threads may add to it at once.
    std::atomic<int> errors = 0;
    {
        // The threads join when this vector is destroyed at the end of the block, so the error
        // count and the journal are read after the last call.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([this, i, &errors] {
                // The outputs belong to one thread each, so the threads share only the driver and
                // the counter.
                std::string cardNo, password, expireDate, guestName, score;
                try {
                    if (i % 2)
                        driver_.WriteCard("M" + std::to_string(i), "", "", "", -1);
                    else
                        driver_.ReadCard(false, cardNo, password, expireDate, guestName, score, -1);
                } catch (const TMemberDriverError&) {
                    // An exception that left the thread's function would end the whole program, so
                    // it is counted here and judged after the join.
                    ++errors;
                }
            });
    }
    EXPECT_EQ(errors, 0);
    const std::vector<std::string> journal = Journal(folder_);
    // One line per call: none was lost or refused while waiting for its turn.
    ASSERT_EQ(journal.size(), 8u);
    for (const std::string& line : journal)
        EXPECT_NE(line.find(" inFlight=1 "), std::string::npos) << line;
}

TEST(MemberDriverRefusal, DriversThatCannotBeUsed) {
    TTempFolder folder;
    WriteBytes(folder.File("not-a-library.so"), "text");
    struct TCase {
        std::string file;
        std::string message;  // a part of the error's text
    };
    const TCase cases[] = {
        {folder.File("missing.so"), "missing.so cannot be loaded"},
        {folder.File("not-a-library.so"), "not-a-library.so cannot be loaded"},
        {NOT_A_DRIVER_PATH, "lacks the function VorskMemberDriverOpen"},
        {OTHER_ABI_DRIVER_PATH, "is of ABI version 1; this program needs version 2"},
        {REFUSING_DRIVER_PATH, "refused to open for ABI version 2: " + Cp("没有读写器")},
        {NO_WRITE_DRIVER_PATH, "member_no_write_driver.so leaves out an operation"},
        {NO_READ_DRIVER_PATH, "member_no_read_driver.so leaves out an operation"},
        {"relative.so", "must be given by its absolute path"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        try {
            TMemberDriver driver(c.file, folder.Folder());
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
