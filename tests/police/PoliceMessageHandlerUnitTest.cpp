/*
 * Checks what a handler sends back and logs for one request, with a fake device in place of a
 * reader. A test sets the fake's guest or failure, and Exchange runs a new handler on it and
 * returns the bytes received, while an exception's text lands in Thrown. The device's read counter
 * and the entries parsed from the log then show that the request is logged first, the device read
 * once, and the response sent and logged last. A failure between those steps leaves the request
 * entry but no response.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BasePoliceUnit.h"
#include "CodePageUnit.h"
#include "FakePolice.h"
#include "HandlerExchange.h"
#include "LogFileUnit.h"
#include "PoliceMessageHandlerUnit.h"
#include "PoliceTestSupport.h"
#include "WireUnit.h"

namespace {

using police_test::LogEntries;
using police_test::ReadBytes;
using police_test::TTempFolder;

using police_test::TFakePolice;

// One handler exchange over a socket pair; the PMS side collects what arrives.
class PoliceMessageHandlerTest : public testing::Test {
protected:
    // Runs HandleMessage on the server side, closes it, and returns every byte the PMS got.
    std::string Exchange(TBasePolice* device, TLogFile* log, const std::u16string& request) {
        // Both pointers may be null: one test passes no device and gets the empty response,
        // another passes no log and still gets its guest.
        TPoliceMessageHandler handler(device, log);
        return HandlerExchange(handler, request, Thrown);
    }

    // Text is stored in the code page through Cp, as the handler converts to UTF-8 on the way out.
    // The & in the address makes the response need escaping, and the fields left unset show up as
    // empty elements.
    static TGuest SampleGuest() {
        TGuest guest;
        guest.Name = Cp("张三");
        guest.GenderID = "0";
        guest.Nationality = Cp("汉");
        guest.Birthday = "19900307";
        guest.Address = Cp("北京市东城区景山前街4号 A&B");
        guest.IdCardNo = "11010119900307803X";
        return guest;
    }

    TTempFolder folder_;
    TLogFile log_{folder_.File("test.LOG")};
    std::string Thrown;
};

// The 34 bytes a PMS receives when no guest could be read.
const std::string EmptyResponse("<PoliceResponse></PoliceResponse>\0", 34);

// Two values in the answer are not set in the guest: the card type 11, and the salutation, which
// follows the gender (GenderID 0 gives SalutationID 1).
TEST_F(PoliceMessageHandlerTest, AnswersTheGuestInUtf8EndedByNul) {
    TFakePolice device;
    device.Guest = SampleGuest();
    const std::string received = Exchange(&device, &log_, u"<PoliceRequest/>");
    EXPECT_EQ(received,
              std::string("<PoliceResponse><Guest><RoomNo></RoomNo><EnterTime></EnterTime>"
                          "<IdCardTypeID>11</IdCardTypeID><IdCardNo>11010119900307803X</IdCardNo>"
                          "<Name>张三</Name><Nationality>汉</Nationality><GenderID>0</GenderID>"
                          "<SalutationID>1</SalutationID><CountryCode></CountryCode>"
                          "<ProvinceCode></ProvinceCode><Address>北京市东城区景山前街4号 A&amp;B"
                          "</Address><Birthday>19900307</Birthday></Guest></PoliceResponse>") +
                  '\0');
    EXPECT_EQ(device.Reads, 1);
}

TEST_F(PoliceMessageHandlerTest, NoGuestGivesTheEmptyResponse) {
    TFakePolice device;
    // EmptyResponse counts 16 characters for the opening tag, 17 for the closing one and 1 for the
    // NUL, 34 in all; its explicit length keeps the NUL in the string.
    EXPECT_EQ(Exchange(&device, &log_, u"x"), EmptyResponse);
    EXPECT_EQ(device.Reads, 1);
    EXPECT_EQ(Exchange(nullptr, &log_, u"x"), EmptyResponse);
}

TEST_F(PoliceMessageHandlerTest, EveryRequestReadsOnce) {
    // The last request needs its length, 3 + 1 + 4 = 8, since without it the string would end at
    // the embedded NUL.
    for (const std::u16string& request :
         {std::u16string(), std::u16string(u"not xml <<<"), std::u16string(u"<a>\u0000</a>", 8)}) {
        TFakePolice device;
        device.Guest = SampleGuest();
        const std::string received = Exchange(&device, nullptr, request);
        EXPECT_TRUE(received.starts_with("<PoliceResponse><Guest><RoomNo></RoomNo>"));
        EXPECT_TRUE(received.ends_with(std::string("</Birthday></Guest></PoliceResponse>") + '\0'));
        EXPECT_EQ(device.Reads, 1);
    }
}

TEST_F(PoliceMessageHandlerTest, LogsRequestAndResponseAroundTheRead) {
    TFakePolice device;
    device.Guest = SampleGuest();
    // The line break inside the request puts its log entry on two lines, which LogEntries joins
    // again.
    Exchange(&device, &log_, u"<请求>\r\nline 2");
    device.Guest.reset();
    Exchange(&device, &log_, u"");

    // GuestToXml gives code page text while LogEntries returns UTF-8, so the expected fragment is
    // converted before the comparison.
    const std::string guestXml = CodePageToUtf8(GuestToXml(SampleGuest()));
    EXPECT_EQ(LogEntries(ReadBytes(log_.FileName())),
              (std::vector<std::string>{
                  "收到消息: \r\n<请求>\r\nline 2",
                  "返回结果: \r\n<PoliceResponse>" + guestXml + "</PoliceResponse>",
                  "收到消息: \r\n",
                  "返回结果: \r\n<PoliceResponse></PoliceResponse>",
              }));
}

TEST_F(PoliceMessageHandlerTest, DeviceErrorEndsWithoutResponse) {
    TFakePolice device;
    device.Fail = true;
    EXPECT_EQ(Exchange(&device, &log_, u"x"), "");
    EXPECT_EQ(Thrown, "reader exploded");
    // The request entry stands alone: it was written before the read threw, and no response entry
    // follows.
    EXPECT_EQ(LogEntries(ReadBytes(log_.FileName())), std::vector<std::string>{"收到消息: \r\nx"});
}

TEST_F(PoliceMessageHandlerTest, GuestThatCannotBeRenderedEndsWithoutResponse) {
    TFakePolice device;
    device.Guest = TGuest();  // GenderID empty
    // The fragment is made before anything is sent, so the PMS gets no bytes at all rather than
    // the start of a response.
    EXPECT_EQ(Exchange(&device, &log_, u"x"), "");
    EXPECT_FALSE(Thrown.empty());
}

}  // namespace
