// The police interface as a PMS sees it: the real VorskPolice --headless with libVorsk.so in
// a temporary folder, the simulated reader set through VorskSim.ini in that folder (read
// afresh at every reader command), requests over TCP, responses and the daily log byte for
// byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "LogEntries.h"
#include "ServerProcess.h"

using namespace std::string_literals;
using vorsk::test::ExchangeRequest;
using vorsk::test::LogEntries;
using vorsk::test::TExchangeResult;
using vorsk::test::TServerProcess;

namespace {

const std::string EmptyResponse = "<PoliceResponse></PoliceResponse>\0"s;

const std::string Card =
    "[Card]\n"
    "Name=王晓明\n"
    "Sex=1\n"
    "Nation=01\n"
    "Birth=19850612\n"
    "Address=江苏省南京市玄武区梧桐路18号\n"
    "IdNumber=320102198506120034\n"
    "Issuer=南京市公安局玄武分局\n"
    "ValidFrom=20180315\n"
    "ValidTo=20380315\n";

// The response bytes for Card (UTF-8, NUL-terminated).
const std::string CardGuestXml =
    "<Guest><RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11</IdCardTypeID>"
    "<IdCardNo>320102198506120034</IdCardNo><Name>王晓明</Name><Nationality>汉</Nationality>"
    "<GenderID>0</GenderID><SalutationID>1</SalutationID><CountryCode></CountryCode>"
    "<ProvinceCode></ProvinceCode><Address>江苏省南京市玄武区梧桐路18号</Address>"
    "<Birthday>19850612</Birthday></Guest>";
const std::string CardResponse = "<PoliceResponse>" + CardGuestXml + "</PoliceResponse>\0"s;

const std::vector<std::string> CardFieldEntries = {"性别：男", "名族：汉族", "生日：19850612",
                                                   "住址：江苏省南京市玄武区梧桐路18号",
                                                   "证件号：320102198506120034"};

// One server for a test; the reader is set before each exchange.
class PoliceEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        // Without VorskSim.ini the library looks for a reader module: on a port that does
        // not exist, so that no serial port of the machine is asked.
        server_.WriteFile("VorskReader.ini",
                          "[Reader]\nPort=" + (server_.Folder() / "absent").string() + "\n");
        ASSERT_TRUE(server_.Start()) << server_.Describe();
        // Without Client.mdb the start logs the record store's error once, in police mode too.
        ASSERT_EQ(NewEntries().size(), 1u) << server_.Describe();
    }

    void SetReader(const std::string& ini) { server_.WriteFile("VorskSim.ini", ini); }
    void TakeReaderAway() { std::filesystem::remove(server_.Folder() / "VorskSim.ini"); }

    // The log entries written since the last call.
    std::vector<std::string> NewEntries() {
        std::vector<std::string> all = LogEntries(server_.LogBytes());
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

    TServerProcess server_;
    std::size_t seen_ = 0;
};

TEST_F(PoliceEndToEndTest, FailedReadsAnswerTheEmptyResponseAndLogTheCause) {
    struct TCase {
        const char* name;
        const char* reader;  // null: no VorskSim.ini, no reader attached
        const char* entry;
    };
    const TCase cases[] = {
        {"NoReader", nullptr, "端口打开失败 nRet=-6"},
        {"NoCard", "[Reader]\nVerifyResult=-6\n", "验证卡片失败 nRet=-6"},
        {"PhotoFormatError", "[Reader]\nReadResult=-4\n", "读卡内信息失败 nRet=-4"},
        {"PhotoDecodeError", "[Reader]\nReadResult=-1\n", "读卡内信息失败 nRet=-1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reader)
            SetReader(c.reader + Card);
        else
            TakeReaderAway();
        TExchangeResult result = ExchangeRequest(server_.Port(), "<PoliceRequest/>");
        EXPECT_TRUE(result.closed);
        EXPECT_EQ(result.bytes, EmptyResponse);
        EXPECT_EQ(result.bytes.size(), 34u);
        EXPECT_EQ(NewEntries(),
                  (std::vector<std::string>{"收到消息: \r\n<PoliceRequest/>", c.entry,
                                            "返回结果: \r\n<PoliceResponse></PoliceResponse>"}))
            << server_.Describe();
    }
    EXPECT_FALSE(std::filesystem::exists(server_.Folder() / "tt.txt"));
}

TEST_F(PoliceEndToEndTest, CardOnTheReaderIsAnsweredByteForByte) {
    SetReader(Card);
    TExchangeResult result = ExchangeRequest(server_.Port(), "<PoliceRequest>查询</PoliceRequest>");
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.bytes, CardResponse);

    std::vector<std::string> expected = {"收到消息: \r\n<PoliceRequest>查询</PoliceRequest>"};
    expected.insert(expected.end(), CardFieldEntries.begin(), CardFieldEntries.end());
    expected.push_back("返回结果: \r\n<PoliceResponse>" + CardGuestXml + "</PoliceResponse>");
    EXPECT_EQ(NewEntries(), expected) << server_.Describe();

    // The library's files lie under the program folder, though the server's working
    // directory is elsewhere.
    EXPECT_EQ(std::filesystem::file_size(server_.Folder() / "tt.txt"), 256u);
    EXPECT_TRUE(std::filesystem::exists(server_.Folder() / "tt.bmp"));
}

TEST_F(PoliceEndToEndTest, AnyRequestReadsTheCardOnce) {
    SetReader(Card);
    for (const std::string& request : {""s, "hello"s, "<unclosed"s, "\xFF\xFE garbage"s}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(ExchangeRequest(server_.Port(), request).bytes, CardResponse);
        std::vector<std::string> entries = NewEntries();
        ASSERT_EQ(entries.size(), 7u) << server_.Describe();
        EXPECT_TRUE(entries.front().starts_with("收到消息: \r\n"));
        EXPECT_EQ(std::vector<std::string>(entries.begin() + 1, entries.end() - 1),
                  CardFieldEntries);
    }
}

TEST_F(PoliceEndToEndTest, SexAndNationMapping) {
    struct TCase {
        const char* sex;
        const char* nation;
        const char* genderAndSalutation;
        const char* nationality;
        const char* folkEntry;
    };
    const TCase cases[] = {
        {"1", "01", "<GenderID>0</GenderID><SalutationID>1</SalutationID>", "汉", "名族：汉族"},
        {"2", "05", "<GenderID>1</GenderID><SalutationID>2</SalutationID>", "维吾尔",
         "名族：维吾尔族"},
        {"9", "56", "<GenderID>1</GenderID><SalutationID>2</SalutationID>", "基诺", "名族：基诺族"},
        {"", "", "<GenderID>1</GenderID><SalutationID>2</SalutationID>", "", "名族："},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string("Sex=") + c.sex + " Nation=" + c.nation);
        SetReader(std::string("[Card]\nName=A\nSex=") + c.sex + "\nNation=" + c.nation + "\n");
        const std::string response = ExchangeRequest(server_.Port(), "x").bytes;
        EXPECT_NE(response.find(c.genderAndSalutation), std::string::npos) << response;
        EXPECT_NE(response.find("<Nationality>"s + c.nationality + "</Nationality>"),
                  std::string::npos)
            << response;
        std::vector<std::string> entries = NewEntries();
        ASSERT_EQ(entries.size(), 7u);
        EXPECT_EQ(entries[2], c.folkEntry);
    }
}

// Simultaneous requests all get the guest, and the reader's log entries show whole reads one
// after another. The handlers' own entries may fall anywhere (each request is logged as it
// arrives); taking them out, the device's entries must be the five fields of one read, again
// and again, with no failure in between: two overlapping reads would close each other's port
// and one of them would log "读卡内信息失败".
TEST_F(PoliceEndToEndTest, SimultaneousRequestsReadOneAfterAnother) {
    constexpr int Requests = 16;
    SetReader("[Reader]\nReadDelayMs=50\n" + Card);
    std::vector<std::string> responses(Requests);
    {
        std::vector<std::jthread> pms;
        for (int i = 0; i < Requests; ++i)
            pms.emplace_back([&, i] {
                responses[i] = ExchangeRequest(server_.Port(), "req" + std::to_string(i)).bytes;
            });
    }
    for (const std::string& response : responses) EXPECT_EQ(response, CardResponse);

    const std::vector<std::string> entries = NewEntries();
    std::vector<std::string> deviceEntries;
    std::vector<std::string> requests;
    int responsesLogged = 0;
    for (const std::string& entry : entries) {
        if (entry.starts_with("收到消息: \r\n"))
            requests.push_back(entry.substr(std::string("收到消息: \r\n").size()));
        else if (entry.starts_with("返回结果: \r\n"))
            responsesLogged +=
                entry == "返回结果: \r\n<PoliceResponse>" + CardGuestXml + "</PoliceResponse>";
        else
            deviceEntries.push_back(entry);
    }
    EXPECT_EQ(responsesLogged, Requests);
    std::sort(requests.begin(), requests.end());
    std::vector<std::string> sent;
    for (int i = 0; i < Requests; ++i) sent.push_back("req" + std::to_string(i));
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(requests, sent);

    ASSERT_EQ(deviceEntries.size(), CardFieldEntries.size() * Requests) << server_.Describe();
    for (std::size_t i = 0; i < deviceEntries.size(); ++i)
        EXPECT_EQ(deviceEntries[i], CardFieldEntries[i % CardFieldEntries.size()]) << "entry " << i;
}

// Without the reader library in its folder the server refuses to start and says why.
TEST(PoliceEndToEnd, RefusesToStartWithoutTheReaderLibrary) {
    TServerProcess server;
    std::filesystem::remove(server.Folder() / "libVorsk.so");
    ASSERT_TRUE(server.Start({}, false)) << server.Describe();
    std::optional<int> status = server.WaitForExit();
    ASSERT_TRUE(status.has_value()) << server.Describe();
    EXPECT_NE(*status, 0);
    EXPECT_NE(server.Stderr().find((server.Folder() / "libVorsk.so").string()), std::string::npos)
        << server.Describe();
}

}  // namespace
