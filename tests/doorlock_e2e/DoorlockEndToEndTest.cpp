// The door lock interface as a PMS sees it: the real VorskPolice --headless --mode doorlock
// with the simulated encoder in a temporary folder (DoorlockSim.ini read at every call,
// every call journalled), requests over TCP, responses byte for byte.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ServerProcess.h"

using namespace std::string_literals;
using vorsk::test::BinFile;
using vorsk::test::ExchangeRequest;
using vorsk::test::ReadFileBytes;
using vorsk::test::TExchangeResult;
using vorsk::test::TServerProcess;

namespace {

// The two delays differ, so a start moved by the wrong one would show: 14:00 becomes 13:50 with 10
// minutes but 13:30 with 30.
TServerProcess::TOptions DoorlockOptions() {
    TServerProcess::TOptions options;
    options.portKey = "DoorlockPortNo";
    options.optionIniExtra = "[DoorlockOption]\r\nDelayMinutes=10\r\nDelayMinutes2=30\r\n";
    return options;
}

std::string Response(const std::string& code, const std::string& message,
                     const std::string& cardNo) {
    // The s suffix on the last literal keeps its \0 as a byte of the string. As a plain C string
    // it would end before that byte, and the comparison would miss the terminator the server
    // sends. RequestID is expected empty even for a request that carries one.
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + code +
           "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
           "</CardNo></DoorResponse>\0"s;
}

// Date and Time each occur twice, and only their order tells them apart: the first pair is the
// start of the stay, the second its end.
const std::string IssueRequest =
    "<DoorRequest type=\"IssueCard\"><RequestID>1</RequestID><RegisterId>R7</RegisterId>"
    "<Building>00</Building><Floor>01</Floor><Room>18</Room><Guest>张三</Guest>"
    "<Date>2024-03-01</Date><Time>14:00:00</Time><Date>2024-03-03</Date><Time>12:00:00</Time>"
    "<IsCopy>0</IsCopy></DoorRequest>";
const std::string ReadRequest = "<DoorRequest type=\"ReadCard\"/>";
const std::string EraseRequest = "<DoorRequest type=\"EraseCard\"/>";

class DoorlockEndToEndTest : public testing::Test {
protected:
    // Driver and settings must lie in the folder before Start, which is given the driver's path. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override {
        server_.WriteFile("libDoorlockSim.so", ReadFileBytes(BinFile("libDoorlockSim.so")));
        // 4294967296 is 2^32, one more than 32 bits can hold, so a card number cut to 32 bits on
        // its way would come back as 0.
        server_.WriteFile("DoorlockSim.ini", "[Card]\nNextCardNo=4294967296\n");
        ASSERT_TRUE(server_.Start({"--mode", "doorlock", "--driver", Driver()}))
            << server_.Describe();
    }
    std::string Driver() const { return (server_.Folder() / "libDoorlockSim.so").string(); }
    // Each request must also end with the server closing the connection, even when no bytes were
    // sent back.
    std::string Send(const std::string& request) {
        const TExchangeResult result = ExchangeRequest(server_.Port(), request);
        EXPECT_TRUE(result.closed);
        return result.bytes;
    }
    std::string Journal() const { return ReadFileBytes(server_.Folder() / "DoorlockSim.journal"); }

    // gtest builds a new fixture for each test, so no card, journal or setting carries over from
    // one test to the next.
    TServerProcess server_{DoorlockOptions()};
};

// The order matters: each step depends on the card the one before it left. After the erase there
// is no card, so reading and erasing again both give 500 with card number 0.
TEST_F(DoorlockEndToEndTest, IssueReadBackEraseAndReadAgain) {
    EXPECT_EQ(Send(IssueRequest), Response("200", "发卡成功", "4294967296"));
    // The card starts at the check-in less DelayMinutes and ends at the check-out plus
    // DelayMinutes2.
    EXPECT_NE(Journal().find(" IssueCard RegisterId=\"R7\" RoomBuildingCode=\"00\" "
                             "RoomFloorCode=\"01\" RoomNo=\"18\" GuestName=\"张三\" "
                             "StartDate=2024-03-01 13:50:00.000 StartTime=2024-03-01 13:50:00.000 "
                             "EndDate=2024-03-03 12:30:00.000 EndTime=2024-03-03 12:30:00.000 "
                             "IsCopy=0 -> ok CardNo=4294967296\n"),
              std::string::npos)
        << Journal();
    EXPECT_EQ(Send(ReadRequest), Response("200", "读卡成功", "4294967296"));
    // The space at the end of the erase messages is part of the expected bytes, here and in the
    // failure below.
    EXPECT_EQ(Send(EraseRequest), Response("200", "注销卡成功 ", "0"));
    EXPECT_EQ(Send(ReadRequest), Response("500", "读卡失败", "0"));
    EXPECT_EQ(Send(EraseRequest), Response("500", "注销卡失败 ", "0"));
}

// Two-digit years are this century's while the current year lies before 2074: the encoder
// gets a card from 2024, not from the year 24.
TEST_F(DoorlockEndToEndTest, TwoDigitYearsAreTheYearsAroundNow) {
    // 16 is the length of the tag with its date, 6 + 10 characters, so the closing tag stays.
    // Searching for the full date finds the right one of the two Date elements.
    std::string request = IssueRequest;
    request.replace(request.find("<Date>2024-03-01"), 16, "<Date>24-03-01");
    // Month and day are given with one digit here, which must be read like 03 and 03.
    request.replace(request.find("<Date>2024-03-03"), 16, "<Date>24-3-3");
    EXPECT_EQ(Send(request), Response("200", "发卡成功", "4294967296"));
    EXPECT_NE(Journal().find(" StartDate=2024-03-01 13:50:00.000 StartTime=2024-03-01 13:50:00.000 "
                             "EndDate=2024-03-03 12:30:00.000 EndTime=2024-03-03 12:30:00.000 "),
              std::string::npos)
        << Journal();
}

TEST_F(DoorlockEndToEndTest, ADriverErrorGivesNoResponseAndTheServerGoesOn) {
    // This replaces the whole file while the server runs, and the next call already follows it.
    server_.WriteFile("DoorlockSim.ini", "[IssueCard]\nResult=error\nErrorText=发卡器未连接\n");
    EXPECT_EQ(Send(IssueRequest), "");
    // The journal entry shows that the request reached the driver, so the empty answer comes from
    // the driver's error and not from an earlier refusal.
    EXPECT_NE(Journal().find(" IssueCard RegisterId=\"R7\""), std::string::npos);
    // The failed issue left no card to read. That is an ordinary failure, which is answered,
    // unlike a driver error.
    EXPECT_EQ(Send(ReadRequest), Response("500", "读卡失败", "0"));
    EXPECT_TRUE(server_.Running());
}

// A missing --driver does not stop the start. Requests then get a 500 answer, not the silence that
// follows a driver error.
TEST(DoorlockStart, WithoutADriverEveryRequestFails) {
    TServerProcess server(DoorlockOptions());
    ASSERT_TRUE(server.Start({"--mode", "doorlock"})) << server.Describe();
    EXPECT_EQ(ExchangeRequest(server.Port(), IssueRequest).bytes, Response("500", "发卡失败", "0"));
    EXPECT_EQ(ExchangeRequest(server.Port(), ReadRequest).bytes, Response("500", "读卡失败", "0"));
}

// One file is absent, the other loads but lacks the entry point. The test does not write
// libVorsk.so itself, so the second case needs it to be in the program folder already.
TEST(DoorlockStart, AnUnusableDriverIsRefused) {
    const struct {
        std::string Driver;  // in the program folder
        std::string Message;
    } cases[] = {
        {"libMissing.so", "libMissing.so cannot be loaded"},
        {"libVorsk.so",
         "libVorsk.so is not a door lock driver: it lacks the function "
         "VorskDoorlockDriverOpen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Driver);
        TServerProcess server(DoorlockOptions());
        const std::string driver = (server.Folder() / c.Driver).string();
        ASSERT_TRUE(server.Start({"--mode", "doorlock", "--driver", driver}, false));
        // Waiting for the exit first means the error output and the log are complete when they are
        // searched.
        EXPECT_EQ(server.WaitForExit(), 1);
        EXPECT_NE(server.Stderr().find(c.Message), std::string::npos) << server.Stderr();
        // The daily log beside the program keeps the reason too.
        EXPECT_NE(server.LogBytes().find(" Could not start: The door lock driver " + driver),
                  std::string::npos)
            << server.LogBytes();
        EXPECT_NE(server.LogBytes().find(c.Message), std::string::npos) << server.LogBytes();
    }
}

}  // namespace
