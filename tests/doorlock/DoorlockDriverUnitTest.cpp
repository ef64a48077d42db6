#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CodePageUnit.h"
#include "DoorlockDriver.h"
#include "DoorlockDriverUnit.h"
#include "TempFolder.h"

namespace {

// The test drivers' controls, reached in the already loaded library.
class TTestDriverControls {
public:
    // dlopen on a library that is already loaded gives the same instance and counts one more
    // reference, so the values set here are the ones the driver under test sees. The order of
    // opening does not matter.
    explicit TTestDriverControls(const char* path) : handle_(dlopen(path, RTLD_NOW)) {
        EXPECT_NE(handle_, nullptr) << dlerror();
    }
    ~TTestDriverControls() {
        if (handle_) dlclose(handle_);
    }
    void Set(int32_t status, int64_t cardNo) {
        // dlsym gives an untyped address, so the cast must match the library's function exactly;
        // neither compiler nor loader checks it.
        reinterpret_cast<void (*)(int32_t, int64_t)>(dlsym(handle_, "TestDriverSet"))(status,
                                                                                      cardNo);
    }
    int MostInside() {
        return reinterpret_cast<int (*)()>(dlsym(handle_, "TestDriverMostInside"))();
    }
    int Released() { return reinterpret_cast<int (*)()>(dlsym(handle_, "TestDriverReleased"))(); }
    std::string LastArguments() {
        // Returning std::string copies the text out of the library, so a later driver call cannot
        // change what the test holds.
        return reinterpret_cast<const char* (*)()>(dlsym(handle_, "TestDriverLastArguments"))();
    }

private:
    void* handle_;
};

TEST(DoorlockDriverLoading, UnusableDriversAreRefusedWithTheirCause) {
    // Messages are compared as prefixes, because the text after "cannot be loaded: " is left open.
    // The last case also shows that the driver's own reason for refusing is passed on.
    const struct {
        std::string Path;
        std::string Message;
    } cases[] = {
        {"/nonexistent/libNothing.so",
         "The door lock driver /nonexistent/libNothing.so cannot be loaded: "},
        {"relative/libDriver.so",
         "The door lock driver must be given by its absolute path: relative/libDriver.so"},
        {NO_ENTRY_DRIVER, std::string("The door lock driver ") + NO_ENTRY_DRIVER +
                              " is not a door lock driver: it lacks the function "
                              "VorskDoorlockDriverOpen"},
        {WRONG_ABI_DRIVER, std::string("The door lock driver ") + WRONG_ABI_DRIVER +
                               " is built for interface version 2, this program speaks version 1."},
        {REFUSING_DRIVER,
         std::string("The door lock driver ") + REFUSING_DRIVER + " refused to start: 没有发卡器"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        try {
            TDoorlockDriver driver(c.Path, "/tmp/");
            // Reached when the constructor does not throw; without it a driver accepted by mistake
            // would pass unnoticed.
            ADD_FAILURE() << "loaded";
        } catch (const TDoorlockDriverError& error) {
            const std::string message = CodePageToUtf8(error.what());
            EXPECT_TRUE(message.starts_with(c.Message)) << message;
        }
    }
}

TEST(DoorlockDriverLoading, ADriverOfAnotherVersionIsReleasedAgain) {
    // Opened before the driver and held to the end of the test: this reference keeps the library
    // loaded after the failed constructor lets go of it, so the release count can still be read.
    TTestDriverControls controls(WRONG_ABI_DRIVER);
    EXPECT_THROW(TDoorlockDriver(WRONG_ABI_DRIVER, "/tmp/"), TDoorlockDriverError);
    EXPECT_EQ(controls.Released(), 1);
}

// Members are destroyed in reverse order, so driver_ goes first while controls_ still holds the
// library.
class DoorlockDriverTest : public testing::Test {
protected:
    TTestDriverControls controls_{TEST_DRIVER};
    TDoorlockDriver driver_{TEST_DRIVER, "/tmp/"};
};

TEST_F(DoorlockDriverTest, StatusesBecomeResultsAndErrorsExceptions) {
    // Status 7 stands for a value outside the three named ones: it is treated as an error, and as
    // the driver supplies no text for it, a standard message takes its place.
    const struct {
        int32_t Status;
        bool Result;
        bool Throws;
    } cases[] = {{VORSK_DOORLOCK_OK, true, false},
                 {VORSK_DOORLOCK_FAILED, false, false},
                 {VORSK_DOORLOCK_ERROR, false, true},
                 {7, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Status);
        controls_.Set(c.Status, 9);
        int64_t cardNo = 0;
        try {
            // In the throwing cases this first call leaves the block, so the calls after it run
            // for OK and FAILED. Both hand the card number through, which is why 9 is expected
            // even where the result is false.
            EXPECT_EQ(driver_.ReadCard(cardNo), c.Result);
            EXPECT_EQ(driver_.EraseCard(), c.Result);
            driver_.Beep();  // no result
            EXPECT_FALSE(c.Throws);
            EXPECT_EQ(cardNo, 9);
        } catch (const TDoorlockDeviceError& error) {
            EXPECT_TRUE(c.Throws);
            EXPECT_EQ(
                CodePageToUtf8(error.what()),
                c.Status == VORSK_DOORLOCK_ERROR
                    ? std::string("读卡器故障")
                    : std::string("The door lock driver reported an error without a message."));
        }
    }
}

TEST_F(DoorlockDriverTest, IssueCardPassesEveryArgumentAndTheWholeCardNumber) {
    // 4294967296 is 2 to the power 32 and would become 0 if cut to 32 bits; -5 checks the sign and
    // INT64_MAX the upper end. The status is FAILED, so the number has to arrive on failure too.
    for (const int64_t number : {int64_t{4294967296}, int64_t{-5}, INT64_MAX}) {
        controls_.Set(VORSK_DOORLOCK_FAILED, number);
        int64_t cardNo = 0;
        EXPECT_FALSE(driver_.IssueCard("R1", "00", "01", Cp("房18"), Cp("张三"), 45352.5, 45352.5,
                                       45354.25, 45354.25, true, cardNo));
        EXPECT_EQ(cardNo, number);
    }
    // The closing 1 and 0 are the copy flag and the value cardNo had on entry.
    EXPECT_EQ(CodePageToUtf8(controls_.LastArguments()),
              "R1|00|01|房18|张三|45352.500000|45352.500000|45354.250000|45354.250000|1|0");
}

TEST_F(DoorlockDriverTest, TheDriverNeverSeesTwoCallsAtOnce) {
    // Eight threads make 20 rounds of three calls each, 480 calls through one TDoorlockDriver. The
    // expected 1 means that the host lets them in one by one; 0 would mean that no call arrived.
    controls_.Set(VORSK_DOORLOCK_OK, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 20; ++i) {
                int64_t cardNo = 0;
                driver_.ReadCard(cardNo);
                driver_.IssueCard("", "0", "0", "0", "", 0, 0, 0, 0, false, cardNo);
                driver_.Beep();
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(controls_.MostInside(), 1);
}

// The simulated encoder, loaded as the server loads it, in a program folder of its own.
class DoorlockSimTest : public testing::Test {
protected:
    // Gives ownership to the test, which can so end one driver and open the next on the same
    // folder to play a restart. VORSK_BIN_DIR must be set, since a std::string cannot be made from
    // a null pointer.
    std::unique_ptr<TDoorlockDriver> Open() {
        return std::make_unique<TDoorlockDriver>(
            std::string(std::getenv("VORSK_BIN_DIR")) + "/libDoorlockSim.so", folder_.Folder());
    }
    void WriteIni(const std::string& text) { WriteBytes(folder_.File("DoorlockSim.ini"), text); }
    int64_t Issue(TDoorlockDriver& driver) {
        int64_t cardNo = 0;
        EXPECT_TRUE(driver.IssueCard("R", "1", "2", "3", "G", 45352.5, 45352.5, 45353.5, 45353.5,
                                     false, cardNo));
        return cardNo;
    }
    static int Mode(const std::string& file) {
        struct stat info {};
        // The mask drops the file type bits and leaves the permissions, which can then be compared
        // with 0600.
        EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
        return static_cast<int>(info.st_mode & 0777);
    }
    TTempFolder folder_{"doorlock-sim"};
};

TEST_F(DoorlockSimTest, NumbersCardsUpwardFromTheSetNumberAcrossRestarts) {
    const struct {
        const char* NextCardNo;
        int64_t First;
    } cases[] = {{"4294967296", 4294967296}, {"-3", -3}, {"9223372036854775807", INT64_MAX}};
    // The cases share one folder, so from the second on a state file is already there: a changed
    // number in the ini starts the count anew, while an unchanged one lets it go on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.NextCardNo);
        WriteIni(std::string("[Card]\nNextCardNo=") + c.NextCardNo + "\n");
        auto driver = Open();
        EXPECT_EQ(Issue(*driver), c.First);
        // The old driver must be gone before the new one opens; the assignment alone would call
        // Open first and have both alive on the same files.
        driver.reset();
        driver = Open();  // a restart: the ini still says the same, the count goes on
        const int64_t second = Issue(*driver);
        // Adding as unsigned avoids signed overflow: after INT64_MAX the expected number is
        // INT64_MIN.
        EXPECT_EQ(second, static_cast<int64_t>(static_cast<uint64_t>(c.First) + 1));
        int64_t cardNo = 0;
        EXPECT_TRUE(driver->ReadCard(cardNo));
        EXPECT_EQ(cardNo, second);
    }
    EXPECT_EQ(Mode(folder_.File("DoorlockSim.state")), 0600);
    EXPECT_EQ(Mode(folder_.File("DoorlockSim.journal")), 0600);
}

// For benchmarks: the encoder keeps its state in memory and writes no file at all.
TEST_F(DoorlockSimTest, MemoryOnlyWritesNoFile) {
    WriteIni("[Encoder]\nMemoryOnly=1\n[Card]\nNextCardNo=40\n");
    for (int open = 0; open < 2; ++open) {
        SCOPED_TRACE(open);
        auto driver = Open();
        EXPECT_EQ(Issue(*driver), 40);  // each open starts again at the ini's number
        EXPECT_TRUE(driver->EraseCard());
        int64_t cardNo = 0;
        EXPECT_FALSE(driver->ReadCard(cardNo));
        // Erasing card 40 does not give its number back.
        EXPECT_EQ(Issue(*driver), 41);
        EXPECT_TRUE(driver->ReadCard(cardNo));
        EXPECT_EQ(cardNo, 41);
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"DoorlockSim.ini"});
}

TEST_F(DoorlockSimTest, EraseTakesTheCardAwayAndTheIniDecidesEachOperation) {
    auto driver = Open();
    int64_t cardNo = 0;
    EXPECT_FALSE(driver->ReadCard(cardNo));  // no card yet
    // Without an ini the start number is the simulator's own choice, so the test compares with
    // this one later.
    const int64_t issued = Issue(*driver);
    EXPECT_TRUE(driver->EraseCard());
    EXPECT_FALSE(driver->ReadCard(cardNo));
    EXPECT_FALSE(driver->EraseCard());

    // The driver stays open: a rewritten ini counts from the next call on. The text after ";" is
    // not part of the result word.
    WriteIni(
        "[IssueCard]\nResult=fail\n[ReadCard]\nResult=error ; comment\nErrorText=发卡器未连接\n");
    cardNo = 0;
    EXPECT_FALSE(driver->IssueCard("", "", "", "", "", 0, 0, 0, 0, true, cardNo));
    EXPECT_EQ(cardNo, 0);
    try {
        driver->ReadCard(cardNo);
        ADD_FAILURE() << "no error";
    } catch (const TDoorlockDeviceError& error) {
        EXPECT_EQ(CodePageToUtf8(error.what()), "发卡器未连接");
    }
    WriteIni("");
    EXPECT_EQ(Issue(*driver), issued + 1);  // a failed issue takes no number
}

// The error text the ini gives is written into the host's buffer of any size cut between
// whole GBK characters, NUL-terminated, and nothing past the buffer.
TEST_F(DoorlockSimTest, CutsItsErrorTextToTheHostsBufferBetweenCharacters) {
    WriteIni("[Beep]\nResult=error\nErrorText=发卡器未连接\n");
    const std::string text = Cp("发卡器未连接");  // six characters of two bytes
    ASSERT_EQ(text.size(), 12u);
    // Goes to the C interface directly, because TDoorlockDriver does not let a caller choose the
    // size of the error buffer.
    void* library =
        dlopen((std::string(std::getenv("VORSK_BIN_DIR")) + "/libDoorlockSim.so").c_str(),
               RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto open = reinterpret_cast<VorskDoorlockDriverOpenFunction>(
        dlsym(library, VORSK_DOORLOCK_DRIVER_OPEN));
    ASSERT_NE(open, nullptr);
    char openError[256] = {};
    const VorskDoorlockDriver* driver =
        open(VORSK_DOORLOCK_ABI_VERSION, folder_.Folder().c_str(), openError, sizeof openError);
    ASSERT_NE(driver, nullptr) << openError;
    for (std::size_t size = 1; size <= text.size() + 2; ++size) {
        SCOPED_TRACE(size);
        std::string buffer(size + 4, '#');
        EXPECT_EQ(driver->Beep(driver->context, buffer.data(), size), VORSK_DOORLOCK_ERROR);
        // One byte goes to the NUL and the rest is rounded down to whole characters: size 6 leaves
        // 5 bytes, so 4 are used, two characters. From size 13 on the whole text fits.
        EXPECT_EQ(std::string(buffer.c_str()),
                  text.substr(0, std::min(size - 1, text.size()) / 2 * 2));
        EXPECT_EQ(buffer.substr(size), "####");
    }
    // The driver's code lies in the library, so Release must run before dlclose.
    driver->Release(driver->context);
    dlclose(library);
}

TEST_F(DoorlockSimTest, JournalsEveryCallWithItsArguments) {
    WriteIni("[Card]\nNextCardNo=77\n");
    auto driver = Open();
    int64_t cardNo = 0;
    // 2024-03-01 13:50:00.250 to 2024-03-03 12:30:00.000
    const TDateTime start = EncodeDateTime({2024, 3, 1, 13, 50, 0, 250});
    const TDateTime end = EncodeDateTime({2024, 3, 3, 12, 30, 0, 0});
    driver->IssueCard("R\"1", "0\\0", "0\t1", Cp("房"), Cp("张三"), start, start, end, end, true,
                      cardNo);
    driver->ReadCard(cardNo);
    const std::string journal = ReadBytes(folder_.File("DoorlockSim.journal"));
    EXPECT_NE(journal.find(" IssueCard RegisterId=\"R\\\"1\" RoomBuildingCode=\"0\\\\0\" "
                           "RoomFloorCode=\"0\\x091\" "
                           "RoomNo=\"房\" GuestName=\"张三\" StartDate=2024-03-01 13:50:00.250 "
                           "StartTime=2024-03-01 13:50:00.250 EndDate=2024-03-03 12:30:00.000 "
                           "EndTime=2024-03-03 12:30:00.000 IsCopy=1 -> ok CardNo=77\n"),
              std::string::npos)
        << journal;
    EXPECT_NE(journal.find(" ReadCard -> ok CardNo=77\n"), std::string::npos) << journal;
}

}  // namespace
