// The member card handler against a fake device: exact response bytes, what the device
// received, and the daily log, for the cases a PMS and a card device can bring.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "CodePageUnit.h"
#include "FakeMember.h"
#include "HandlerExchange.h"
#include "LogEntries.h"
#include "LogFileUnit.h"
#include "MemberMessageHandlerUnit.h"
#include "TempFolder.h"
#include "WireUnit.h"

namespace {

using member_test::TFakeMember;
using vorsk::test::LogEntries;

using Strings = std::vector<std::string>;

// A logged request starts on a new line after this heading, so the received entry spans at least
// two lines.
const std::string Received = "收到消息: \r\n";

// The bytes a PMS receives: the response document in UTF-8 and its NUL.
std::string Response(const std::string& code, const std::string& message,
                     const std::string& cardNo = "", const std::string& expireDate = "",
                     const std::string& guestName = "", const std::string& score = "",
                     const std::string& password = "") {
    // The values go in as they are, so a caller passes them already escaped. The request number is
    // empty in each response. The NUL is added as a string of length 1, because appending the
    // literal "\0" as C text would add nothing.
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + code +
           "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
           "</CardNo><ExpireDate>" + expireDate + "</ExpireDate><GuestName>" + guestName +
           "</GuestName><Score>" + score + "</Score><Password>" + password +
           "</Password></DoorResponse>" + std::string(1, '\0');
}

// Children count by position, not by name: 0 is not handed on, 1 is the card number, 2 to 4 are
// the other values, and 5 is an optional channel. With fewer than five children the request ends
// in an error without a response. A NUL character at positions 1 to 4 does the same and is named
// in the log; at position 0 it does no harm.
std::string Write(const std::string& children) {
    return "<Request type=\"WriteMemberCard\">" + children + "</Request>";
}
// Position 1 is the read option and position 2 an optional channel. The option must be a number:
// 0x1 counts as 1, while 2 reaches the device as 0. A word, a trailing blank or a missing option
// ends in an error without a response. A comment takes up a position as well, so one placed before
// the option moves the option's text to the place of the channel.
std::string Read(const std::string& children) {
    return "<Request type=\"ReadMemberCard\">" + children + "</Request>";
}

// A device that hands out a whole card (UTF-8 here, code page on the device).
struct TCard {
    // Tables fill these by position, with the password second, whereas Response takes the password
    // last.
    std::string cardNo, password, expireDate, guestName, score;
};

class MemberMessageHandlerTest : public testing::Test {
protected:
    // Runs one HandleMessage over a socket pair and returns every byte the PMS got.
    std::string Exchange(TBaseMember* device, const std::string& utf8Request) {
        // Cleared first, so an exception from an earlier exchange is not taken for one from this
        // exchange.
        thrown_.reset();
        // Each exchange gets a new handler, while the log file goes on through the whole test.
        TMemberMessageHandler handler(device, &log_);
        return HandlerExchange(handler, Utf8ToWide(utf8Request).value(), thrown_);
    }

    // Reads the whole log and returns what was added since the last call. If two entries were seen
    // and the file now holds four, it returns the last two. It has to be called once after each
    // exchange, or the entries left over appear in the next comparison.
    Strings NewLogEntries() {
        Strings all = LogEntries(ReadBytes(log_.FileName()));
        Strings fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

    // The fake records its calls in the code page; they are converted so that the tables can be
    // written in UTF-8.
    static Strings Utf8(const Strings& codePage) {
        Strings utf8;
        for (const std::string& text : codePage) utf8.push_back(CodePageToUtf8(text));
        return utf8;
    }

    TTempFolder folder_;
    // Must be declared after folder_, whose path it uses.
    TLogFile log_{folder_.File("test.LOG")};
    // Entries already returned by NewLogEntries, counted from the start of the file.
    std::size_t seen_ = 0;
    // The text of the exception that ended the last exchange, or no value if the handler returned
    // normally.
    std::optional<std::string> thrown_;
};

// Rows are filled by position, so a field added anywhere but at the end shifts the values in each
// row. The fields with defaults at the end are left out by rows that do not need them.
struct THandlerCase {
    const char* name;
    std::string request;      // UTF-8
    bool device = true;       // false: the slot is empty
    bool result = true;       // the device's WriteCard and ReadCard result
    TCard card;               // what ReadCard hands out
    std::string response;     // the PMS's bytes; empty: no response
    Strings calls;            // what the device received (UTF-8)
    Strings entries;          // the log after the received entry
    std::string logged = "";  // the received entry's text when it is not the request
    bool quiet = false;       // no response, and no error either (a type not handled)
};

// The smallest write request that is answered. Without a sixth child the device gets channel -1.
const std::string FiveChildren = "<A>0</A><B>M001</B><C>p2</C><D>v3</D><E>v4</E>";
// Positions 2 to 4 become six stars each, whatever the length of the value, so the log does not
// show how long a password is. The card number stays readable, and so does a channel that follows.
const std::string MaskedFive = "<A>0</A><B>M001</B><C>******</C><D>******</D><E>******</E>";

// Each row is checked on four sides: the bytes sent back, whether the handler threw, the calls the
// device received and the new log entries. The device has to get the real values even though the
// log shows stars, so calls and logged differ on purpose in the write rows.
TEST_F(MemberMessageHandlerTest, RequestsByTable) {
    // The blank and the hyphen in the number test the filter for reading: the response and the log
    // carry 1234AB. A number made of Chinese characters becomes empty, yet the read still
    // succeeds. A written number is echoed unfiltered.
    const TCard fullCard{"12-34 AB", "802615", "2028-12-31", "王晓明", "1260"};
    // Channels are read strictly but without an error: 11 is taken, $10 is hexadecimal and gives
    // 16, while a word or a trailing blank falls back to -1. An empty slot is answered like a
    // failed device, with code 500. After a failed write the response still names the card number;
    // after a failed read it carries no card data, even if the device handed some out. A type may
    // have blanks around it, but its case must match; an unknown type is neither answered nor an
    // error.
    const THandlerCase cases[] = {
        {"WriteSucceeds",
         Write(FiveChildren),
         true,
         true,
         {},
         Response("200", "写卡成功", "M001"),
         {"WriteCard(M001|p2|v3|v4|-1)"},
         {"写卡成功,卡号为:M001"},
         Write(MaskedFive)},
        {"WriteFails",
         Write(FiveChildren),
         true,
         false,
         {},
         Response("500", "写卡失败", "M001"),
         {"WriteCard(M001|p2|v3|v4|-1)"},
         {"写卡失败,卡号为:M001"},
         Write(MaskedFive)},
        {"WriteEmptySlot",
         Write(FiveChildren),
         false,
         true,
         {},
         Response("500", "写卡失败", "M001"),
         {},
         {"写卡失败,卡号为:M001"},
         Write(MaskedFive)},
        {"WriteSixthChildAlliance",
         Write(FiveChildren + "<F>11</F>"),
         true,
         true,
         {},
         Response("200", "写卡成功", "M001"),
         {"WriteCard(M001|p2|v3|v4|11)"},
         {"写卡成功,卡号为:M001"},
         Write(MaskedFive + "<F>11</F>")},
        {"WriteSixthChildWord",
         Write(FiveChildren + "<F>eleven</F>"),
         true,
         true,
         {},
         Response("200", "写卡成功", "M001"),
         {"WriteCard(M001|p2|v3|v4|-1)"},
         {"写卡成功,卡号为:M001"},
         Write(MaskedFive + "<F>eleven</F>")},
        {"WriteSixthChildTrailingBlank",
         Write(FiveChildren + "<F>11 </F>"),
         true,
         true,
         {},
         Response("200", "写卡成功", "M001"),
         {"WriteCard(M001|p2|v3|v4|-1)"},
         {"写卡成功,卡号为:M001"},
         Write(MaskedFive + "<F>11 </F>")},
        {"WriteOtherChannelPassedOn",
         Write(FiveChildren + "<F>$10</F>"),
         true,
         true,
         {},
         Response("200", "写卡成功", "M001"),
         {"WriteCard(M001|p2|v3|v4|16)"},
         {"写卡成功,卡号为:M001"},
         Write(MaskedFive + "<F>$10</F>")},
        {"WriteFourChildren",
         Write("<A>0</A><B>M001</B><C>p2</C><D>v3</D>"),
         true,
         true,
         {},
         "",
         {},
         {},
         Write("<A>0</A><B>M001</B><C>******</C><D>******</D>")},
        {"WriteEscapesTheCardNumber",
         Write("<A/><B>M&amp;1&lt;</B><C/><D/><E/>"),
         true,
         true,
         {},
         Response("200", "写卡成功", "M&amp;1&lt;"),
         {"WriteCard(M&1<||||-1)"},
         {"写卡成功,卡号为:M&1<"}},
        {"WriteChineseValues",
         Write("<A>x</A><B>会员１</B><C>密</C><D></D><E>  </E>"),
         true,
         true,
         {},
         Response("200", "写卡成功", "会员１"),
         {"WriteCard(会员１|密|||-1)"},
         {"写卡成功,卡号为:会员１"},
         Write("<A>x</A><B>会员１</B><C>******</C><D>******</D><E>******</E>")},
        {"WriteNulInTheCardNumber",
         Write("<A/><B>M&#0;1</B><C>p2</C><D>v3</D><E>v4</E>"),
         true,
         true,
         {},
         "",
         {},
         {"Request value 1 (CardNo) holds a NUL character: the request is not handled"},
         Write("<A/><B>M&#0;1</B><C>******</C><D>******</D><E>******</E>")},
        {"WriteNulInValue4",
         Write("<A/><B>M1</B><C>p2</C><D>v3</D><E>v&#x00;4</E>"),
         true,
         true,
         {},
         "",
         {},
         {"Request value 4 (Value4) holds a NUL character: the request is not handled"},
         Write("<A/><B>M1</B><C>******</C><D>******</D><E>******</E>")},
        {"WriteNulAtPositionZeroIsNotHandedOn",
         Write("<A>&#0;</A><B>M1</B><C>p2</C><D>v3</D><E>v4</E>"),
         true,
         true,
         {},
         Response("200", "写卡成功", "M1"),
         {"WriteCard(M1|p2|v3|v4|-1)"},
         {"写卡成功,卡号为:M1"},
         Write("<A>&#0;</A><B>M1</B><C>******</C><D>******</D><E>******</E>")},
        {"WriteTypeWithBlanks",
         "<R type=\" \tWriteMemberCard\r\n\">" + FiveChildren + "</R>",
         true,
         true,
         {},
         Response("200", "写卡成功", "M001"),
         {"WriteCard(M001|p2|v3|v4|-1)"},
         {"写卡成功,卡号为:M001"},
         "<R type=\" \tWriteMemberCard\r\n\">" + MaskedFive + "</R>"},

        {"ReadSucceedsAndFiltersTheNumber",
         Read("<A/><B>1</B>"),
         true,
         true,
         fullCard,
         Response("200", "读卡成功", "1234AB", "2028-12-31", "王晓明", "1260", "802615"),
         {"ReadCard(1|-1)"},
         {"读卡成功，卡号为：1234AB"}},
        {"ReadChineseOnlyNumber",
         Read("<A/><B>1</B>"),
         true,
         true,
         {"会员卡号", "", "", "", ""},
         Response("200", "读卡成功"),
         {"ReadCard(1|-1)"},
         {"读卡成功，卡号为："}},
        {"ReadEscapesOutputs",
         Read("<A/><B>0</B>"),
         true,
         true,
         {"7", "a<b>", "&", "A&B <C>", "1>0"},
         Response("200", "读卡成功", "7", "&amp;", "A&amp;B &lt;C&gt;", "1&gt;0", "a&lt;b&gt;"),
         {"ReadCard(0|-1)"},
         {"读卡成功，卡号为：7"}},
        {"ReadTrueWithoutOutputs",
         Read("<A/><B>1</B>"),
         true,
         true,
         {},
         Response("200", "读卡成功"),
         {"ReadCard(1|-1)"},
         {"读卡成功，卡号为："}},
        {"ReadFalseWithOutputs",
         Read("<A/><B>1</B>"),
         true,
         false,
         fullCard,
         Response("500", "读卡失败"),
         {"ReadCard(1|-1)"},
         {"读卡失败"}},
        {"ReadEmptySlot",
         Read("<A/><B>1</B>"),
         false,
         true,
         fullCard,
         Response("500", "读卡失败"),
         {},
         {"读卡失败"}},
        {"ReadOptionZero",
         Read("<A/><B>0</B>"),
         true,
         false,
         {},
         Response("500", "读卡失败"),
         {"ReadCard(0|-1)"},
         {"读卡失败"}},
        {"ReadOptionTwo",
         Read("<A/><B>2</B>"),
         true,
         false,
         {},
         Response("500", "读卡失败"),
         {"ReadCard(0|-1)"},
         {"读卡失败"}},
        {"ReadOptionHex",
         Read("<A/><B>0x1</B>"),
         true,
         false,
         {},
         Response("500", "读卡失败"),
         {"ReadCard(1|-1)"},
         {"读卡失败"}},
        {"ReadOptionWord", Read("<A/><B>one</B>"), true, true, {}, "", {}, {}},
        {"ReadOptionTrailingBlank", Read("<A/><B>1 </B>"), true, true, {}, "", {}, {}},
        {"ReadOptionMissing", Read("<A/>"), true, true, {}, "", {}, {}},
        {"ReadChannelAlliance",
         Read("<A/><B>1</B><C>11</C>"),
         true,
         false,
         {},
         Response("500", "读卡失败"),
         {"ReadCard(1|11)"},
         {"读卡失败"}},
        {"ReadChannelWord",
         Read("<A/><B>1</B><C>x</C>"),
         true,
         false,
         {},
         Response("500", "读卡失败"),
         {"ReadCard(1|-1)"},
         {"读卡失败"}},
        {"ReadCommentTakesAPosition",
         Read("<A/><!--1--><B>1</B><C>11</C>"),
         true,
         false,
         {},
         Response("500", "读卡失败"),
         {"ReadCard(1|1)"},
         {"读卡失败"}},
        {"ReadTypeWithBlanks",
         "<R type='  ReadMemberCard  '><A/><B>1</B></R>",
         true,
         false,
         {},
         Response("500", "读卡失败"),
         {"ReadCard(1|-1)"},
         {"读卡失败"}},
        {"ReadTypeInLowerCase",
         "<R type=\"readmembercard\"><A/><B>1</B></R>",
         true,
         true,
         {},
         "",
         {},
         {},
         "",
         true},
        {"NoType", "<R><A/><B>1</B></R>", true, true, {}, "", {}, {}, "", true},
        {"Unreadable",
         "<R type=\"ReadMemberCard\"><A/><B>1</C></R>",
         true,
         true,
         {},
         "",
         {},
         {},
         "<R type=\"ReadMemberCard\">******"},
    };
    for (const THandlerCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeMember device;
        // One flag sets both results, since a request reaches at most one of the two operations.
        device.WriteResult = device.ReadResult = c.result;
        // The device hands out code-page text, so the UTF-8 of the table is converted; the
        // response then shows whether the handler converts it back.
        device.CardNo = Cp(c.card.cardNo);
        device.Password = Cp(c.card.password);
        device.ExpireDate = Cp(c.card.expireDate);
        device.GuestName = Cp(c.card.guestName);
        device.Score = Cp(c.card.score);

        // A null device stands for the empty slot. The response is compared whole, including the
        // NUL at its end.
        EXPECT_EQ(Exchange(c.device ? &device : nullptr, c.request), c.response);
        // Silence and an error belong together: a row without a response must have thrown, unless
        // it is marked quiet, and a row with a response must not have. ReadOptionWord throws,
        // NoType does not.
        EXPECT_EQ(thrown_.has_value(), c.response.empty() && !c.quiet);
        // Also shows that a refused request never reached the device: such rows expect no calls.
        EXPECT_EQ(Utf8(device.Calls), c.calls);
        // The received entry comes first, even for a request that turns out to be unreadable. Rows
        // that leave logged empty expect the request in the log exactly as it was sent.
        Strings expected{Received + (c.logged.empty() ? c.request : c.logged)};
        expected.insert(expected.end(), c.entries.begin(), c.entries.end());
        // The whole list is compared, so an additional entry fails the row just as a missing one
        // does.
        EXPECT_EQ(NewLogEntries(), expected);
    }
}

TEST_F(MemberMessageHandlerTest, DeviceErrorEndsWithoutResponse) {
    for (const std::string& request : {Write(FiveChildren), Read("<A/><B>1</B>")}) {
        TFakeMember device;
        // The fake records the call before it throws, which is why one call is still counted
        // below.
        device.Fail = true;
        EXPECT_EQ(Exchange(&device, request), "");
        // An optional without a value is unequal to any text, so this also fails if nothing was
        // thrown.
        EXPECT_EQ(thrown_, "card device exploded");
        // Exactly one call: the handler does not try again after an error, which on a write could
        // touch the card twice.
        EXPECT_EQ(device.Calls.size(), 1u);
        // Only the received entry is there. The handler logs neither success nor failure, because
        // the exception passes through it before an outcome is known.
        EXPECT_EQ(NewLogEntries().size(), 1u);
    }
}

// Whatever shape a write request takes, the password at position 2 never reaches the log.
TEST_F(MemberMessageHandlerTest, ThePasswordNeverReachesTheLog) {
    const std::string pw = "S3cr3t";
    struct TCase {
        const char* name;
        std::string request;
        std::string logged;
    };
    const std::string open = "<R type=\"WriteMemberCard\">";
    const TCase cases[] = {
        {"Indented",
         open + "\r\n  <A>0</A>\r\n  <B>M1</B>\r\n  <C>" + pw +
             "</C>\r\n  <D>d</D>\r\n  <E>e</E>\r\n  <F>11</F>\r\n</R>",
         open + "\r\n  <A>0</A>\r\n  <B>M1</B>\r\n  <C>******</C>\r\n  <D>******</D>\r\n  "
                "<E>******</E>\r\n  <F>11</F>\r\n</R>"},
        {"Declaration",
         "<?xml version=\"1.0\"?>" + open + "<A/><B>M1</B><C>" + pw + "</C><D/><E/></R>",
         "<?xml version=\"1.0\"?>" + open + "<A/><B>M1</B><C>******</C><D/><E/></R>"},
        {"CDataInside", open + "<A/><B>M1</B><C><![CDATA[" + pw + "]]></C><D/><E/></R>",
         open + "<A/><B>M1</B><C>******</C><D/><E/></R>"},
        {"NestedInside",
         open + "<A/><B>M1</B><C><X a='1'>" + pw + "</X><Y/>t<!--c--></C><D/><E/></R>",
         open + "<A/><B>M1</B><C>******</C><D/><E/></R>"},
        {"CDataChild", open + "<A/><B>M1</B><![CDATA[" + pw + "]]><D/><E/></R>",
         open + "<A/><B>M1</B><![CDATA[******]]><D/><E/></R>"},
        {"CommentChild", open + "<A/><B>M1</B><!--" + pw + "--><D/><E/></R>",
         open + "<A/><B>M1</B><!--******--><D/><E/></R>"},
        {"TextChild", open + "<A/><B>M1</B>" + pw + "<D/><E/></R>",
         open + "<A/><B>M1</B>******<D/><E/></R>"},
        {"CommentMovesIt", open + "<A/><!--c--><B>" + pw + "</B><C>x</C><D/></R>",
         open + "<A/><!--c--><B>******</B><C>******</C><D/></R>"},
        {"EmptyOnesToo", open + "<A/><B>M1</B><C></C><D>" + pw + "</D><E/></R>",
         open + "<A/><B>M1</B><C>******</C><D>******</D><E/></R>"},
        {"Entity", open + "<A/><B>M1</B><C>S3&amp;cr3t&#65;</C><D/><E/></R>",
         open + "<A/><B>M1</B><C>******</C><D/><E/></R>"},
        {"ThreeChildren", open + "<A/><B>M1</B><C>" + pw + "</C></R>",
         open + "<A/><B>M1</B><C>******</C></R>"},
        {"Unclosed", open + "<A/><B>M1</B><C>" + pw + "</C><D>d</D><E>e</E>",
         open + "<A/><B>M1</B><C>******</C><D>******</D><E>******</E>"},
        {"UnclosedNested", open + "<A/><B>M1</B><C><X>" + pw + "</X></C><D>d</D><E>e</E>",
         open + "<A/><B>M1</B><C>******</C><D>******</D><E>******</E>"},
        {"UnclosedTrailingText", open + "<A/><B>M1</B>" + pw, open + "<A/><B>M1</B>******"},
        {"UnclosedCDataChild", open + "<A/><B>M1</B><![CDATA[" + pw + "]]><D>d</D>",
         open + "<A/><B>M1</B><![CDATA[******]]><D>******</D>"},
        {"UnclosedCommentChild", open + "<A/><B>M1</B><!--" + pw + "--><D>d</D>",
         open + "<A/><B>M1</B><!--******--><D>******</D>"},
        {"TextAfterASelfClosedRoot", "<R type=\"WriteMemberCard\"/>" + pw,
         "<R type=\"WriteMemberCard\"/>******"},
        {"UnreadableAfterASelfClosedRoot", "<R type=\"WriteMemberCard\"/>" + pw + "<X>",
         "<R type=\"WriteMemberCard\"/>******"},
        {"MarkupAfterASelfClosedRoot", "<R type=\"WriteMemberCard\"/> <C>" + pw + "</C>",
         "<R type=\"WriteMemberCard\"/>******"},
        {"WrongCloseTag", open + "<A/><B>M1</B><C>" + pw + "</D></R>", open + "******"},
        {"ChildNeverEnds", open + "<A/><B>M1</B><C>" + pw, open + "******"},
        {"TagWithoutName", open + "<A/><B>M1</B><C>" + pw + "</C>< /></R>",
         open + "<A/><B>M1</B><C>******</C>< /></R>"},
        {"CommentNeverEnds", open + "<A/><B>M1</B><!--" + pw + "</R>", open + "******"},
        {"AfterTheRoot", open + "<A/><B>M1</B><C>c</C></R><X>" + pw,
         open + "<A/><B>M1</B><C>******</C></R>******"},
        {"TypeInLowerCase",
         "<R type=\"writemembercard\"><A/><B>M1</B><C>" + pw + "</C><D>d</D><E/></R>",
         "<R type=\"writemembercard\"><A/><B>M1</B><C>******</C><D>******</D><E/></R>"},
        {"UnknownType", "<R type=\"Write\"><A/><B>M1</B><C>" + pw + "</C></R>",
         "<R type=\"Write\"><A/><B>M1</B><C>******</C></R>"},
        {"NoType", "<R><A/><B>M1</B><C/><D>" + pw + "</D><E>e</E><F>f</F></R>",
         "<R><A/><B>M1</B><C/><D>******</D><E>******</E><F>f</F></R>"},
        {"ReadTypeWithAnotherName",
         "<R type=\" ReadMemberCardX\"><A/><B>1</B><C>" + pw + "</C></R>",
         "<R type=\" ReadMemberCardX\"><A/><B>1</B><C>******</C></R>"},
        {"ReadWithoutItsOption",
         "<R type=\"ReadMemberCard\"><A/><B>M1</B><C>" + pw + "</C><D>d</D></R>",
         "<R type=\"ReadMemberCard\"><A/><B>M1</B><C>******</C><D>******</D></R>"},
        {"RootTagNeverEnds", "<R type=\"WriteMemberCard\" p=\"" + pw, "******"},
        {"NoElement", "<!-- " + pw + " -->", "******"},
        {"NotXml", pw, "******"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeMember device;
        Exchange(&device, c.request);
        const Strings entries = NewLogEntries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries[0], Received + c.logged);
        for (const std::string& entry : entries) EXPECT_EQ(entry.find(pw), std::string::npos);
        EXPECT_EQ(ReadBytes(log_.FileName()).find(pw), std::string::npos);
    }
}

TEST(MemberResponseToXml, AllEightElementsInOrderEscaped) {
    // All fields start empty. Their elements are still written, as an opening and a closing tag,
    // so a reader finds the same eight in each response.
    member::TResponse response;
    EXPECT_EQ(MemberResponseToXml(response),
              "<DoorResponse><RequestID></RequestID><ResultCode></ResultCode><ResultMessage>"
              "</ResultMessage><CardNo></CardNo><ExpireDate></ExpireDate><GuestName></GuestName>"
              "<Score></Score><Password></Password></DoorResponse>");
    // The fields are filled in the order of the structure, where the password comes fifth, before
    // the expiry date; in the XML it is the last element. Swapping the two would show here, as
    // each value is different.
    response = {"r&", "200", Cp("读卡成功"), "c<", "p&<>", "e>", Cp("张&三"), "s"};
    // The XML comes back in the code page, like the fields, and is converted only for this
    // comparison. Escaping has to leave the bytes of the Chinese characters around the ampersand
    // intact.
    EXPECT_EQ(CodePageToUtf8(MemberResponseToXml(response)),
              "<DoorResponse><RequestID>r&amp;</RequestID><ResultCode>200</ResultCode>"
              "<ResultMessage>读卡成功</ResultMessage><CardNo>c&lt;</CardNo><ExpireDate>e&gt;"
              "</ExpireDate><GuestName>张&amp;三</GuestName><Score>s</Score><Password>"
              "p&amp;&lt;&gt;</Password></DoorResponse>");
}

}  // namespace
