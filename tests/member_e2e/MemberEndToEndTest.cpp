// The member card interface as a PMS sees it: the real VorskPolice --headless --mode member
// with the simulated device libMemberSim.so in a temporary folder, set through
// MemberSim.ini in that folder (read afresh at every call), requests over TCP, responses and
// the daily log byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "LogEntries.h"
#include "ServerProcess.h"

using namespace std::string_literals;
using vorsk::test::BinFile;
using vorsk::test::ExchangeRequest;
using vorsk::test::LogEntries;
using vorsk::test::ReadFileBytes;
using vorsk::test::TExchangeResult;
using vorsk::test::TServerProcess;

namespace {

namespace fs = std::filesystem;

// Both the fixture and the plain TEST cases build their server from these options, so a change of
// the port key belongs here. What is not set keeps its default.
TServerProcess::TOptions MemberOptions() {
    TServerProcess::TOptions options;
    options.portKey = "MemberPortNo";
    return options;
}

// The read tests compare these values with the answer byte for byte. Tests that need a delay or a
// failure put their own section in front of this text, so it has to stay a complete section.
const std::string Card =
    "[Card]\n"
    "CardNo=M20260001\n"
    "Password=802615\n"
    "ExpireDate=2028-12-31\n"
    "GuestName=王晓明\n"
    "Score=1260\n";

// RequestID stays empty in each expected answer, even for WriteRequest, which sends 1. The s
// suffix matters: as a plain C string the last literal would end at its NUL, and the expected text
// would lack the terminator that the server sends.
std::string Response(const std::string& code, const std::string& message,
                     const std::string& fields) {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + code +
           "</ResultCode><ResultMessage>" + message + "</ResultMessage>" + fields +
           "</DoorResponse>\0"s;
}
const std::string EmptyFields =
    "<CardNo></CardNo><ExpireDate></ExpireDate><GuestName></GuestName><Score></Score>"
    "<Password></Password>";

// The names differ from those in the shorter requests below (A, B, C and so on), and both kinds
// are served, so what counts is the position of an element: second the card number, then three
// further values.
const std::string WriteRequest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<Request type=\"WriteMemberCard\">\r\n"
    "  <RequestID>1</RequestID>\r\n"
    "  <CardNo>M0042</CardNo>\r\n"
    "  <Password>Pw-7731</Password>\r\n"
    "  <Value3>会员</Value3>\r\n"
    "  <Value4></Value4>\r\n"
    "</Request>";
// The journal shows how the positions are used: the second element, 1, arrives as readOption and
// the third, 11, as channel.
const std::string ReadRequest = "<Request type=\"ReadMemberCard\"><A/><B>1</B><C>11</C></Request>";

class MemberEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        // The driver and its settings have to be in place before Start, which gets the driver's
        // path as an argument.
        fs::copy_file(BinFile("libMemberSim.so"), server_.Folder() / "libMemberSim.so");
        server_.WriteFile("MemberSim.ini", Card);
        ASSERT_TRUE(server_.Start(
            {"--mode", "member", "--driver", (server_.Folder() / "libMemberSim.so").string()}))
            << server_.Describe();
        // Without Client.mdb the start logs the record store's error once, in every mode.
        ASSERT_EQ(NewEntries().size(), 1u) << server_.Describe();
    }

    // Returns the entries added since the previous call and moves the mark to the end. SetUp's
    // call consumes the start entry, so seen_ is 1 when a test begins; with three entries in the
    // log the next call returns the last two. This relies on the log only growing.
    std::vector<std::string> NewEntries() {
        std::vector<std::string> all = LogEntries(server_.LogBytes());
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }
    // The simulated device adds one line per call, ended by a newline. The lines hold lengths of
    // the written values, not the values.
    std::string Journal() const { return ReadFileBytes(server_.Folder() / "MemberSim.journal"); }

    TServerProcess server_{MemberOptions()};
    // Number of log entries already handed out by NewEntries.
    std::size_t seen_ = 0;
};

TEST_F(MemberEndToEndTest, WriteThenReadBackTheCardNumber) {
    TExchangeResult written = ExchangeRequest(server_.Port(), WriteRequest);
    EXPECT_TRUE(written.closed);
    // A write answers with the card number from the request and leaves the other four fields
    // empty; the password that was sent does not come back.
    EXPECT_EQ(written.bytes,
              Response("200", "写卡成功",
                       "<CardNo>M0042</CardNo><ExpireDate></ExpireDate><GuestName></GuestName>"
                       "<Score></Score><Password></Password>"));

    // The number is now M0042 instead of the M20260001 set up in Card, which proves that the write
    // reached the card. The other fields are still those of Card.
    TExchangeResult read = ExchangeRequest(server_.Port(), ReadRequest);
    EXPECT_EQ(read.bytes, Response("200", "读卡成功",
                                   "<CardNo>M0042</CardNo><ExpireDate>2028-12-31</ExpireDate>"
                                   "<GuestName>王晓明</GuestName><Score>1260</Score>"
                                   "<Password>802615</Password>"));

    // The lengths given to replace count bytes: the two Chinese characters take 6 in UTF-8, and
    // the empty Value4 element takes 17. Each value becomes six asterisks whatever its length, so
    // even an empty one cannot be told from the log.
    std::string masked = WriteRequest;
    masked.replace(masked.find("Pw-7731"), 7, "******");
    masked.replace(masked.find("会员"), 6, "******");
    masked.replace(masked.find("<Value4></Value4>"), 17, "<Value4>******</Value4>");
    // The punctuation differs on purpose of the comparison: the write entry has an ASCII comma and
    // colon, the read entry full-width ones.
    EXPECT_EQ(NewEntries(),
              (std::vector<std::string>{"收到消息: \r\n" + masked, "写卡成功,卡号为:M0042",
                                        "收到消息: \r\n" + ReadRequest, "读卡成功，卡号为：M0042"}))
        << server_.Describe();
    // Searching the raw bytes works because ASCII text is the same in GBK and UTF-8. The second
    // value was in the answer to the read, yet must not be logged.
    EXPECT_EQ(server_.LogBytes().find("Pw-7731"), std::string::npos);
    EXPECT_EQ(server_.LogBytes().find("802615"), std::string::npos);

    const std::string journal = Journal();
    // The values appear as byte lengths: Pw-7731 gives 7, the two Chinese characters give 4
    // because the device gets them in GBK, and the empty one gives 0.
    EXPECT_NE(
        journal.find("WriteCard channel=-1 value2=7 value3=4 value4=0 inFlight=1 result=success"),
        std::string::npos)
        << journal;
    EXPECT_NE(journal.find("ReadCard channel=11 readOption=1 inFlight=1 result=success"),
              std::string::npos)
        << journal;
    EXPECT_EQ(journal.find("Pw-7731"), std::string::npos);
}

TEST_F(MemberEndToEndTest, FailedReadAnswersEmptyFields) {
    // The card data stay in the file, so the empty fields in the answer come from the failed
    // result and not from an empty card.
    server_.WriteFile("MemberSim.ini", "[ReadCard]\nResult=failure\n" + Card);
    EXPECT_EQ(ExchangeRequest(server_.Port(), ReadRequest).bytes,
              Response("500", "读卡失败", EmptyFields));
    EXPECT_EQ(NewEntries(), (std::vector<std::string>{"收到消息: \r\n" + ReadRequest, "读卡失败"}));
}

TEST_F(MemberEndToEndTest, DeviceErrorEndsTheExchangeWithoutResponse) {
    // Unlike Result=failure, which is answered with code 500, an error closes the connection
    // without a byte, and the log gets the request entry alone.
    server_.WriteFile("MemberSim.ini", "[ReadCard]\nResult=error\nError=读卡器未连接\n");
    TExchangeResult result = ExchangeRequest(server_.Port(), ReadRequest);
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.bytes, "");
    EXPECT_EQ(NewEntries(), std::vector<std::string>{"收到消息: \r\n" + ReadRequest});
}

// Simultaneous requests all get their answer, and each reached the device alone: the
// simulated device journals how many calls were inside it when each began.
TEST_F(MemberEndToEndTest, SimultaneousRequestsReachTheDeviceOneAtATime) {
    constexpr int Requests = 12;
    // The delay keeps each call in the device long enough for the others to arrive. Without it the
    // calls could miss each other by chance and the test would pass even with no serialization.
    server_.WriteFile("MemberSim.ini", "[ReadCard]\nDelayMs=30\n[WriteCard]\nDelayMs=30\n" + Card);
    // Sized before the threads start, so each thread writes only its own element and nothing is
    // reallocated under them.
    std::vector<std::string> responses(Requests);
    {
        // Leaving this block joins the threads, so the responses and the journal are read only
        // after all exchanges have ended.
        std::vector<std::jthread> pms;
        for (int i = 0; i < Requests; ++i)
            pms.emplace_back([&, i] {
                // Odd numbers write and even ones read, six of each, so the two kinds of call have
                // to exclude each other too.
                const std::string request = i % 2 ? "<R type=\"WriteMemberCard\"><A/><B>W" +
                                                        std::to_string(i) + "</B><C/><D/><E/></R>"
                                                  : ReadRequest;
                responses[i] = ExchangeRequest(server_.Port(), request).bytes;
            });
    }
    // Only the start of each answer is fixed: the card number a read returns depends on which
    // writes came before it.
    for (int i = 0; i < Requests; ++i)
        EXPECT_TRUE(responses[i].starts_with(
            "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"))
            << i << ": " << responses[i];

    int calls = 0;
    const std::string journal = Journal();
    for (std::size_t pos = 0, end; (end = journal.find('\n', pos)) != std::string::npos;
         pos = end + 1, ++calls) {
        const std::string line = journal.substr(pos, end - pos);
        // The blank after the 1 matters: without it, inFlight=12 would match as well.
        EXPECT_NE(line.find(" inFlight=1 "), std::string::npos) << line;
    }
    EXPECT_EQ(calls, Requests);
}

TEST(MemberEndToEnd, EmptySlotAnswersEveryRequestAsFailed) {
    TServerProcess server(MemberOptions());
    ASSERT_TRUE(server.Start({"--mode", "member"})) << server.Describe();
    // Even a failed write returns the card number of the request, while a failed read has nothing
    // to return.
    EXPECT_EQ(ExchangeRequest(server.Port(), WriteRequest).bytes,
              Response("500", "写卡失败",
                       "<CardNo>M0042</CardNo><ExpireDate></ExpireDate><GuestName></GuestName>"
                       "<Score></Score><Password></Password>"));
    EXPECT_EQ(ExchangeRequest(server.Port(), ReadRequest).bytes,
              Response("500", "读卡失败", EmptyFields));
    // The server has to be stopped before its output is compared, since the second line is printed
    // at the stop.
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.Stdout(), "会员卡接口监听服务器已经启动...\n接口监听服务器已经停止。\n");
}

// A driver that cannot be used stops the start: a message on standard error (UTF-8, the
// driver's own GBK text converted), the same in the daily log ("Could not start: ", GBK),
// status 1.
TEST(MemberEndToEnd, RefusesADriverItCannotUse) {
    struct TCase {
        const char* name;
        fs::path source;  // copied into the program folder as the driver; empty: none
        std::string message;
    };
    const TCase cases[] = {
        {"Missing", {}, "cannot be loaded"},
        {"NotADriver", BinFile("libVorsk.so"), "lacks the function VorskMemberDriverOpen"},
        {"OtherAbiVersion", OTHER_ABI_DRIVER_PATH,
         "is of ABI version 1; this program needs version 2"},
        {"RefusesToOpen", REFUSING_DRIVER_PATH, "refused to open for ABI version 2: 没有读写器"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TServerProcess server(MemberOptions());
        const fs::path driver = server.Folder() / "driver.so";
        // With an empty source nothing is copied, and the path passed below names a file that does
        // not exist.
        if (!c.source.empty()) fs::copy_file(c.source, driver);
        // Start has to succeed although the program is expected to end by itself; the exit status
        // is checked next.
        ASSERT_TRUE(server.Start({"--mode", "member", "--driver", driver.string()}, false));
        EXPECT_EQ(server.WaitForExit(), 1);
        EXPECT_NE(server.Stderr().find(driver.string()), std::string::npos) << server.Describe();
        EXPECT_NE(server.Stderr().find(c.message), std::string::npos) << server.Describe();
        EXPECT_EQ(server.Stdout(), "");
        const std::vector<std::string> log = LogEntries(server.LogBytes());
        // The log may hold other entries from the start, such as the record store's error, so the
        // entry is searched for instead of taken by position.
        const auto started = std::find_if(log.begin(), log.end(), [](const std::string& entry) {
            return entry.starts_with("Could not start: ");
        });
        ASSERT_NE(started, log.end()) << server.Describe();
        EXPECT_NE(started->find(driver.string()), std::string::npos) << *started;
        EXPECT_NE(started->find(c.message), std::string::npos) << *started;
    }
}

// Card fields longer than 255 bytes go onto the card and come back whole: a 300-byte card
// number written is read back, and so is a long member name.
TEST_F(MemberEndToEndTest, LongFieldsAreWrittenAndReadBackWhole) {
    const std::string cardNo(300, '6');
    const std::string name = "王晓明" + std::string(300, 'n');
    // The card has no number here, so the one read back can come only from the write. The name is
    // 309 bytes in UTF-8 and 306 in GBK, above 255 either way.
    server_.WriteFile("MemberSim.ini", "[Card]\nGuestName=" + name + "\n");
    EXPECT_EQ(ExchangeRequest(server_.Port(), "<R type=\"WriteMemberCard\"><A/><B>" + cardNo +
                                                  "</B><C/><D/><E/></R>")
                  .bytes,
              Response("200", "写卡成功",
                       "<CardNo>" + cardNo +
                           "</CardNo><ExpireDate></ExpireDate><GuestName></GuestName>"
                           "<Score></Score><Password></Password>"));
    EXPECT_EQ(ExchangeRequest(server_.Port(), ReadRequest).bytes,
              Response("200", "读卡成功",
                       "<CardNo>" + cardNo + "</CardNo><ExpireDate></ExpireDate><GuestName>" +
                           name + "</GuestName><Score></Score><Password></Password>"));
}

}  // namespace
