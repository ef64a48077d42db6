// The police interface as a PMS sees it with a reader module: the real VorskPolice --headless
// in a temporary folder without VorskSim.ini, VorskReader.ini naming the port of a simulated
// reader module on a pseudo-terminal; requests over TCP, responses and the daily log byte
// for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogEntries.h"
#include "ServerProcess.h"
#include "SimulatedModule.h"

using namespace std::string_literals;
using vorsk::test::ExchangeRequest;
using vorsk::test::LogEntries;
using vorsk::test::TExchangeResult;
using vorsk::test::TModuleBehaviour;
using vorsk::test::TModuleCard;
using vorsk::test::TServerProcess;
using vorsk::test::TSimulatedModule;

namespace {

// The s suffix makes the literal a std::string that keeps its trailing NUL: 16 + 17 characters of
// tags and the NUL make 34 bytes. Built from a plain char pointer, the string would end before the
// NUL and the comparison would not cover the terminator.
const std::string EmptyResponse = "<PoliceResponse></PoliceResponse>\0"s;
const std::string Request = "<PoliceRequest/>";

// Builds the expected element by plain concatenation, without escaping. genderAndSalutation is a
// ready pair of elements, Male or Female below; the other arguments are bare text.
std::string GuestXml(const std::string& idNumber, const std::string& name,
                     const std::string& nationality, const std::string& genderAndSalutation,
                     const std::string& address, const std::string& birthday) {
    return "<Guest><RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11</IdCardTypeID>"
           "<IdCardNo>" +
           idNumber + "</IdCardNo><Name>" + name + "</Name><Nationality>" + nationality +
           "</Nationality>" + genderAndSalutation +
           "<CountryCode></CountryCode><ProvinceCode></ProvinceCode><Address>" + address +
           "</Address><Birthday>" + birthday + "</Birthday></Guest>";
}

const std::string Male = "<GenderID>0</GenderID><SalutationID>1</SalutationID>";
// Expected for sex code 2 and also for 9: in the response whatever is not 1 in these cases gets
// this pair, while the log entry still tells 9 apart as 未说明.
const std::string Female = "<GenderID>1</GenderID><SalutationID>2</SalutationID>";

// Members are destroyed in reverse order, so server_ goes before module_ and the port outlives the
// server that uses it. Keep the declarations in this order.
class PoliceModuleEndToEndTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module_.Ok());
        // The port name must be in the folder before the server starts, and it is known only once
        // the module has its pseudo-terminal.
        server_.WriteFile("VorskReader.ini", "[Reader]\nPort=" + module_.PortPath() + "\n");
        ASSERT_TRUE(server_.Start()) << server_.Describe();
        // Drops what the start logged, so that the first exchange is compared with its own entries
        // alone.
        NewEntries();
    }
    // Runs after each test body, even one cut short by a failed ASSERT, so a fault listed by the
    // module fails a test whose responses were all right.
    void TearDown() override { EXPECT_EQ(module_.Faults(), std::vector<std::string>()); }

    // Reads the whole log again and returns what lies past seen_. With 1 entry seen and 4 in the
    // log, it returns the entries at 1 to 3 and sets seen_ to 4. The log may only grow between
    // calls.
    std::vector<std::string> NewEntries() {
        std::vector<std::string> all = LogEntries(server_.LogBytes());
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

    TSimulatedModule module_;
    TServerProcess server_;
    std::size_t seen_ = 0;
};

TEST_F(PoliceModuleEndToEndTest, CardsAreAnsweredByteForByte) {
    struct TCase {
        TModuleCard card;
        std::string guest;
        std::vector<std::string> entries;
    };
    // The response carries the bare nationality, the log adds 族 to it: 汉 and 汉族, 其他 and 其他族.
    // Issuer and validity dates appear in neither.
    const TCase cases[] = {
        {{u"王芳", u"2", u"01", u"19850612", u"江苏省南京市玄武区梧桐路18号", u"320102198506120024",
          u"南京市公安局玄武分局", u"20180315", u"长期"},
         GuestXml("320102198506120024", "王芳", "汉", Female, "江苏省南京市玄武区梧桐路18号",
                  "19850612"),
         {"性别：女", "名族：汉族", "生日：19850612", "住址：江苏省南京市玄武区梧桐路18号",
          "证件号：320102198506120024"}},
        {{u"沙玛阿果", u"1", u"56", u"19700101", u"云南省", u"532801197001010011", u"景洪市公安局",
          u"20100101", u"20300101"},
         GuestXml("532801197001010011", "沙玛阿果", "基诺", Male, "云南省", "19700101"),
         {"性别：男", "名族：基诺族", "生日：19700101", "住址：云南省",
          "证件号：532801197001010011"}},
        {{u"李明", u"9", u"97", u"19910203", u"北京市", u"110101199102030017", u"北京市公安局",
          u"20200101", u"20400101"},
         GuestXml("110101199102030017", "李明", "其他", Female, "北京市", "19910203"),
         {"性别：未说明", "名族：其他族", "生日：19910203", "住址：北京市",
          "证件号：110101199102030017"}},
        {{u"安娜", u"2", u"98", u"19920304", u"上海市", u"310101199203040028", u"上海市公安局",
          u"20200101", u"20400101"},
         GuestXml("310101199203040028", "安娜", "外国血统", Female, "上海市", "19920304"),
         {"性别：女", "名族：外国血统族", "生日：19920304", "住址：上海市",
          "证件号：310101199203040028"}},
    };
    // All cards go through one server and one module, so a value left over from the card before
    // would show in the next comparison.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.guest);
        module_.SetCard(c.card);
        TExchangeResult result = ExchangeRequest(server_.Port(), Request);
        EXPECT_TRUE(result.closed);
        EXPECT_EQ(result.bytes, "<PoliceResponse>" + c.guest + "</PoliceResponse>\0"s);
        std::vector<std::string> expected = {"收到消息: \r\n" + Request};
        expected.insert(expected.end(), c.entries.begin(), c.entries.end());
        // The logged response has no NUL, unlike the bytes sent. With the request and five fields
        // this makes seven entries, in this order.
        expected.push_back("返回结果: \r\n<PoliceResponse>" + c.guest + "</PoliceResponse>");
        EXPECT_EQ(NewEntries(), expected) << server_.Describe();
    }
    EXPECT_EQ(std::filesystem::file_size(server_.Folder() / "tt.txt"), 256u);
    EXPECT_EQ(std::filesystem::file_size(server_.Folder() / "tt.wlt"), 1024u);
    EXPECT_TRUE(std::filesystem::exists(server_.Folder() / "tt.bmp"));
}

// Each failure answers the empty response after one log entry; the silent module and the
// module that disappears mid-reply come last, and every exchange ends within a bounded wait.
// "Gone" opens a port name that names nothing any more.
TEST_F(PoliceModuleEndToEndTest, FailuresAnswerTheEmptyResponseAndLogTheCause) {
    struct TCase {
        const char* name;
        TModuleBehaviour behaviour;
        const char* entry;
    };
    using enum TModuleBehaviour;
    // The order matters: a replaced or closed port stays so for the cases after it, which is why
    // BlankCard fails under the ordinary Card behaviour. Since -6 occurs at opening and at
    // reading, the text before it tells which step failed.
    const TCase cases[] = {
        {"NoCard", NoCard, "验证卡片失败 nRet=-128"},
        {"SelectFails", SelectFails, "验证卡片失败 nRet=-129"},
        {"ReadFails", ReadFails, "读卡内信息失败 nRet=-65"},
        {"BadChecksum", BadChecksum, "读卡内信息失败 nRet=-6"},
        {"Garbage", Garbage, "端口打开失败 nRet=-6"},
        {"Silent", Silent, "端口打开失败 nRet=-6"},
        {"SilentAtRead", SilentAtRead, "读卡内信息失败 nRet=-6"},
        // The port's name then comes to another device, which answers a blank card.
        {"ReplacedMidReply", ReplacedMidReply, "读卡内信息失败 nRet=-6"},
        {"BlankCard", Card, "读卡内信息失败 nRet=-6"},
        {"CloseMidReply", CloseMidReply, "读卡内信息失败 nRet=-6"},
        {"Gone", CloseMidReply, "端口打开失败 nRet=-6"},
    };
    // A complete card, the same as in the first successful case, so that a failure comes from the
    // behaviour and not from the card's data.
    module_.SetCard({u"王芳", u"2", u"01", u"19850612", u"江苏省南京市玄武区梧桐路18号",
                     u"320102198506120024", u"南京市公安局玄武分局", u"20180315", u"长期"});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        module_.SetBehaviour(c.behaviour);
        TExchangeResult result = ExchangeRequest(server_.Port(), Request, std::chrono::seconds(15));
        EXPECT_TRUE(result.closed);
        EXPECT_EQ(result.bytes, EmptyResponse);
        // Comparing the whole list also proves that no card field was logged before the read
        // failed.
        EXPECT_EQ(NewEntries(),
                  (std::vector<std::string>{"收到消息: \r\n" + Request, c.entry,
                                            "返回结果: \r\n<PoliceResponse></PoliceResponse>"}))
            << server_.Describe();
    }
    // Checked after all eleven cases: none of the failed reads may leave the text file behind.
    EXPECT_FALSE(std::filesystem::exists(server_.Folder() / "tt.txt"));
}

}  // namespace
