#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "CodePageUnit.h"
#include "RequestDocumentUnit.h"
#include "TempFolder.h"

namespace {

// Reads a request written as UTF-8, decoded to wide text as the wire does.
std::unique_ptr<TXmlDocument> Read(const std::string& utf8) {
    std::optional<std::u16string> wide = Utf8ToWide(utf8);
    EXPECT_TRUE(wide.has_value()) << "test request is not UTF-8";
    return ReadRequestDocument(wide.value_or(u""));
}

// The node reached from the root element by child positions; the root itself for none.
const TXmlNode* NodeAt(const TXmlDocument& document, std::initializer_list<int> path) {
    const TXmlNode* node = RootElement(document);
    for (int position : path) node = ChildAt(node, position);
    return node;
}

// A sample IssueCard request as a PMS sends it: declaration, CR LF, indentation, Chinese.
const std::string IssueCardRequest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<DoorRequest type=\"IssueCard\">\r\n"
    "  <RequestID>0001</RequestID>\r\n"
    "  <RegisterId>R20240315001</RegisterId>\r\n"
    "  <Building>01</Building>\r\n"
    "  <Floor>12</Floor>\r\n"
    "  <RoomNo>1203</RoomNo>\r\n"
    "  <GuestName>张三</GuestName>\r\n"
    "  <CheckInDate>2024-03-15</CheckInDate>\r\n"
    "  <CheckInTime>14:00:00</CheckInTime>\r\n"
    "  <CheckOutDate>2024-03-17</CheckOutDate>\r\n"
    "  <CheckOutTime>12:00:00</CheckOutTime>\r\n"
    "  <IsCopy>False</IsCopy>\r\n"
    "</DoorRequest>\r\n";

TEST(RequestDocumentUnitTest, ReadsAnIssueCardRequestAsAPmsSendsIt) {
    auto document = Read(IssueCardRequest);
    const TXmlNode* root = RootElement(*document);
    EXPECT_EQ(root->Name(), "DoorRequest");
    EXPECT_EQ(AttributeText(root, "type"), "IssueCard");
    const std::vector<std::string> expected = {
        "0001",       "R20240315001", "01",         "12",       "1203", "\xD5\xC5\xC8\xFD",
        "2024-03-15", "14:00:00",     "2024-03-17", "12:00:00", "False"};
    ASSERT_EQ(root->ChildCount(), 11);
    for (int position = 0; position < 11; ++position)
        EXPECT_EQ(ValueText(ChildAt(root, position)), expected[position]) << position;
    EXPECT_EQ(ChildAt(root, 11), nullptr);
    EXPECT_EQ(ValueInteger(ChildAt(root, 4)), 1203);
}

TEST(RequestDocumentUnitTest, DeclarationDecodesNothing) {
    // The same values, GBK bytes included, with and without a declaration, on one line.
    std::string bare = IssueCardRequest.substr(IssueCardRequest.find("<DoorRequest"));
    std::string oneLine;
    for (char c : bare)
        if (c != '\r' && c != '\n') oneLine += c;
    for (const std::string& other : {bare, oneLine}) {
        auto expected = Read(IssueCardRequest);
        auto actual = Read(other);
        for (int position = 0; position < 11; ++position)
            EXPECT_EQ(ValueText(NodeAt(*actual, {position})),
                      ValueText(NodeAt(*expected, {position})));
    }
    auto document = Read(IssueCardRequest);
    const TXmlNode& declaration = document->Nodes()[0];
    EXPECT_EQ(declaration.Kind(), TXmlNodeKind::Declaration);
    EXPECT_EQ(AttributeText(&declaration, "encoding"), "UTF-8");
}

struct TValueCase {
    std::string request;    // UTF-8, as on the wire
    std::vector<int> path;  // child positions from the root element
    std::string expected;   // code-page text
};

TEST(RequestDocumentUnitTest, TakesValuesByPosition) {
    const TValueCase cases[] = {
        // Positions do not depend on line breaks and indentation.
        {"<R type=\"ReadMemberCard\"><A>x</A><B>1</B><C>11</C></R>", {2}, "11"},
        {"<R type=\"ReadMemberCard\">\r\n\t<A>x</A>\r\n\t<B>1</B>\r\n\t<C>11</C>\r\n</R>",
         {2},
         "11"},
        {"<R>\x01\x02 \t<A>x</A> \x1F <B>1</B></R>", {1}, "1"},
        // Children after a nested one keep their positions, at every level.
        {"<R><A><x>1</x><y>2</y></A><B>3</B><C><D><E>4</E></D><F>5</F></C></R>", {1}, "3"},
        {"<R><A><x>1</x><y>2</y></A><B>3</B><C><D><E>4</E></D><F>5</F></C></R>", {0, 1}, "2"},
        {"<R><A><x>1</x><y>2</y></A><B>3</B><C><D><E>4</E></D><F>5</F></C></R>", {2, 0, 0}, "4"},
        {"<R><A><x>1</x><y>2</y></A><B>3</B><C><D><E>4</E></D><F>5</F></C></R>", {2, 1}, "5"},
        // A comment takes a position and reads as its text.
        {"<R><A>x</A><!-- note --><B>1</B><C>11</C></R>", {1}, " note "},
        {"<R><A>x</A><!-- note --><B>1</B><C>11</C></R>", {3}, "11"},
        // The leading text run is the value and takes no position; later runs take one.
        {"<R type=\"x\">abc<A>1</A></R>", {}, "abc"},
        {"<R type=\"x\">abc<A>1</A></R>", {0}, "1"},
        {"<R><A>1</A> mid\r\n<B>2</B></R>", {1}, " mid\r\n"},
        {"<R><A>1</A> mid\r\n<B>2</B></R>", {2}, "2"},
        {"<R>\r\n  <A>1</A></R>", {}, ""},
        // CDATA, processing instructions and declarations are children.
        {"<R><CardNo><![CDATA[12]]></CardNo></R>", {0}, ""},
        {"<R><CardNo><![CDATA[12]]></CardNo></R>", {0, 0}, "12"},
        {"<R><![CDATA[a>b<c]]></R>", {0}, "a>b<c"},
        {"<R><?pi data?><A>1</A></R>", {0}, "pi data"},
        {"<R><?xml v?><A>1</A></R>", {1}, "1"},
        {"<R><!-- a > b --></R>", {0}, " a > b "},
        // Values are not trimmed; line ends are kept; empty forms are empty.
        {"<R><CardNo> 12 </CardNo></R>", {0}, " 12 "},
        {"<R><A>a\r\nb</A></R>", {0}, "a\r\nb"},
        {"<R><A></A></R>", {0}, ""},
        {"<R><A/></R>", {0}, ""},
        {"<R><A>   </A></R>", {0}, ""},
        // Close tags match without regard to case, blanks trimmed.
        {"<R><CardNo>5</cardno></R>", {0}, "5"},
        {"<R><CardNo>5</ CARDNO\r\n></R>", {0}, "5"},
        {"<R><CardNo a=\"1\">5</cardNO></R>", {0}, "5"},
        {"<R><CardNo \t a=\"1\">5</CardNo ></R>", {0}, "5"},
        {"<R><A =1>5</A=1></R>", {0}, "5"},
        // Entity references are decoded in values.
        {"<R><A>&#65;&amp;&lt;</A></R>", {0}, "A&<"},
        {"<R><A>&#20013;</A></R>", {0}, "&#20013;"},
        {"<R><A>a & b</A></R>", {0}, "a & b"},
        {"<R><A>&#0;</A></R>", {0}, std::string(1, '\0')},
        {"<R><A>&#254;</A></R>", {0}, "\xFE"},
        // Chinese values arrive as GBK; a character without a GBK form as "?".
        {"<R><GuestName>张三</GuestName></R>", {0}, "\xD5\xC5\xC8\xFD"},
        {"<R><A>a\xF0\x9F\x98\x80z</A></R>", {0}, "a?z"},
        // 閉 (E9 5D) ends in "]"; the CDATA section still ends at the real "]]>".
        {"<R><![CDATA[閉]>]]></R>", {0}, "\xE9\x5D]>"},
        {"<誇>1</誇>", {}, "1"},
    };
    for (const TValueCase& c : cases) {
        SCOPED_TRACE(c.request);
        auto document = Read(c.request);
        const TXmlNode* node = RootElement(*document);
        for (int position : c.path) node = ChildAt(node, position);
        EXPECT_EQ(ValueText(node), c.expected);
    }
}

TEST(RequestDocumentUnitTest, RecognisesMarkupByItsLongestOpening) {
    auto document = Read(
        "<R><!DOCTYPE d><!ELEMENT e><!ATTLIST a><!ENTITY n><!NOTATION o><!other><?xml-stylesheet "
        "s?><?xml x?><?p q?><!-- c --><![CDATA[d]]>text<E/></R>");
    const struct {
        TXmlNodeKind kind;
        const char* value;
    } expected[] = {
        {TXmlNodeKind::DocumentType, " d"},
        {TXmlNodeKind::MarkupDeclaration, " e"},
        {TXmlNodeKind::MarkupDeclaration, " a"},
        {TXmlNodeKind::MarkupDeclaration, " n"},
        {TXmlNodeKind::MarkupDeclaration, " o"},
        {TXmlNodeKind::MarkupDeclaration, "other"},
        {TXmlNodeKind::ProcessingInstruction, " s"},
        {TXmlNodeKind::Declaration, " x"},
        {TXmlNodeKind::ProcessingInstruction, "p q"},
        {TXmlNodeKind::Comment, " c "},
        {TXmlNodeKind::CData, "d"},
        {TXmlNodeKind::Text, "text"},
        {TXmlNodeKind::Element, ""},
    };
    const TXmlNode* root = RootElement(*document);
    ASSERT_EQ(root->ChildCount(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < root->ChildCount(); ++i) {
        EXPECT_EQ(ChildAt(root, i)->Kind(), expected[i].kind) << i;
        EXPECT_EQ(ValueText(ChildAt(root, i)), expected[i].value) << i;
    }
    EXPECT_EQ(ChildAt(root, 12)->Name(), "E");
}

struct TAttributeCase {
    std::string request;
    std::string expected;  // AttributeText(root, "type")
};

TEST(RequestDocumentUnitTest, FindsTheTypeAttributeInAnyQuoting) {
    const TAttributeCase cases[] = {
        {"<R type=\"ReadMemberCard\"/>", "ReadMemberCard"},
        {"<R TYPE=\"ReadMemberCard\"/>", "ReadMemberCard"},
        {"<R type='ReadMemberCard'></R>", "ReadMemberCard"},
        {"<R type=ReadMemberCard></R>", "ReadMemberCard"},
        {"<R type=ReadMemberCard/>", "ReadMemberCard"},
        {"<R type=\"ReadMemberCard \"/>", "ReadMemberCard "},
        {"<R type = \"IssueCard\"/>", "IssueCard"},
        {"<R type= \"IssueCard\"/>", "IssueCard"},
        {"<R type =\"IssueCard\"/>", "IssueCard"},
        {"<R\r\n   id=\"7\"\r\n   type=\"IssueCard\"\r\n>x</R>", "IssueCard"},
        {"<R a=\"1\" type=\"first\" type=\"second\"/>", "first"},
        {"<R type=\"a\"\"b\"/>", "a\"b"},
        {"<R type='it\"s &amp; &#65;'/>", "it\"s & A"},
        {"<R type=\"a > b\"/>", "a > b"},
        {"<R type=\"会员\"/>", "\xBB\xE1\xD4\xB1"},
        {"<R/>", ""},
        {"<R typex=\"1\" xtype=\"2\"/>", ""},
        {"<R type=\"\"/>", ""},
        {"<R type/>", ""},
    };
    for (const TAttributeCase& c : cases) {
        auto document = Read(c.request);
        EXPECT_EQ(AttributeText(RootElement(*document), "type"), c.expected) << c.request;
    }
    EXPECT_EQ(AttributeText(nullptr, "type"), "");
}

TEST(RequestDocumentUnitTest, ReadsIntegersAsWritten) {
    auto document = Read("<R><A> 12 </A><B> 12</B><C>&#49;</C><D>$FF</D><E>-7</E><F/></R>");
    const TXmlNode* root = RootElement(*document);
    EXPECT_EQ(ValueIntegerOr(ChildAt(root, 0), -1), -1);
    EXPECT_THROW(ValueInteger(ChildAt(root, 0)), TRequestDocumentError);
    EXPECT_EQ(ValueInteger(ChildAt(root, 1)), 12);
    EXPECT_EQ(ValueIntegerOr(ChildAt(root, 2), -1), -1);  // before entity decoding
    EXPECT_EQ(ValueInteger(ChildAt(root, 3)), 255);
    EXPECT_EQ(ValueInteger(ChildAt(root, 4)), -7);
    EXPECT_THROW(ValueInteger(ChildAt(root, 5)), TRequestDocumentError);  // empty
    EXPECT_EQ(ValueIntegerOr(ChildAt(root, 5), -1), -1);
}

TEST(RequestDocumentUnitTest, PositionsTheRootLacksFailOnlyWhereTheyMust) {
    auto document = Read("<R type=\"ReadMemberCard\"><A>x</A><B>1</B><C>11</C></R>");
    const TXmlNode* root = RootElement(*document);
    EXPECT_EQ(ChildAt(root, 3), nullptr);
    EXPECT_EQ(ChildAt(root, -1), nullptr);
    EXPECT_EQ(ChildAt(root, INT32_MAX), nullptr);
    EXPECT_EQ(ChildAt(nullptr, 0), nullptr);
    EXPECT_THROW(ValueText(ChildAt(root, 3)), TRequestDocumentError);
    EXPECT_THROW(ValueInteger(ChildAt(root, 3)), TRequestDocumentError);
    EXPECT_EQ(ValueIntegerOr(ChildAt(root, 3), -1), -1);
    EXPECT_EQ(ValueText(ChildAt(root, 0)), "x");
}

TEST(RequestDocumentUnitTest, RootIsTheFirstTopLevelElement) {
    const std::string requests[] = {
        "<?xml version=\"1.0\"?><!-- from the PMS -->junk<R type=\"x\"><A>1</A></R>",
        "<R type=\"x\"><A>1</A></R><S type=\"y\"><B>2</B></S>",
        "<R type=\"x\"><A>1</A></R><?xml version=\"1.0\"?><!DOCTYPE R>trailing",
        "\xEF\xBB\xBF<R type=\"x\"><A>1</A></R>",
    };
    for (const std::string& request : requests) {
        auto document = Read(request);
        EXPECT_EQ(RootElement(*document)->Name(), "R") << request;
        EXPECT_EQ(AttributeText(RootElement(*document), "type"), "x") << request;
        EXPECT_EQ(ValueText(NodeAt(*document, {0})), "1") << request;
    }
}

TEST(RequestDocumentUnitTest, MalformedRequestsFailWithoutADocument) {
    const std::string requests[] = {
        // No top-level element.
        "",
        "   \r\n",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<!-- only -->",
        "just text",
        // A tag without a name.
        "<>",
        "< />",
        "<R><></R>",
        "<R>< \r\n></R>",
        "</>",
        // The text ends inside an element.
        "<R>",
        "<R><A>1</A>",
        "<R><A>1</R>",
        "<R><!-- open </R>",
        "<R><![CDATA[ </R>",
        "<R type=\"x\"",
        "<R type=\"x>1</R>",
        // A close tag with another name, or without ">".
        "<CardNo>5</Card>",
        "<CardNo>5</CardNoX>",
        "<R><CardNo>5</CardNo2><CardNo>6</CardNo></R>",
        "<R><A b=\"1\">1</AB></R>",
        "<R><A>1</A/></R>",
        // Control characters are trimmed from a close tag's name, never from the element's.
        "<R><\x01"
        "A>1</\x01"
        "A></R>",
        "<R><A\x01>1</A\x01></R>",
        "<R><\x01"
        "A b=\"1\">1</\x01"
        "A></R>",
        "<R><A\x01 b=\"1\">1</A\x01></R>",
        // An entry that begins with "=" belongs to the name before it.
        "<R><A =1>1</A></R>",
        "<R><A\r\n=\"1\">1</A></R>",
        "<R><A>1</B></R>",
        "<R></R",
        "<R><A>1</A",
        "<誇>1</說>",
        // The text ends directly after "<" inside an element.
        "<R><",
        "<R>abc<",
        "<R><A/><",
    };
    for (const std::string& request : requests) {
        std::unique_ptr<TXmlDocument> document;
        EXPECT_THROW(document = Read(request), TRequestDocumentError) << request;
        EXPECT_EQ(document, nullptr);
    }
}

// Runs work on a thread with a stack as small as a lean connection thread's could be.
void RunOnSmallStack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

std::string Repeat(std::string_view piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

TEST(RequestDocumentUnitTest, ReadsDeepNestingWithoutUsingTheStack) {
    for (std::size_t depth : {5000u, 200000u}) {
        std::string request = Repeat("<a>", depth) + "deep" + Repeat("</a>", depth);
        bool read = false;
        RunOnSmallStack([&] {
            auto document = Read(request);
            const TXmlNode* node = RootElement(*document);
            for (std::size_t level = 1; level < depth; ++level) node = ChildAt(node, 0);
            read = ValueText(node) == "deep" && ChildAt(node, 0) == nullptr;
        });
        EXPECT_TRUE(read) << depth;
    }
    bool refused = false;
    RunOnSmallStack([&] {
        try {
            Read(Repeat("<a>", 5000));
        } catch (const TRequestDocumentError&) {
            refused = true;
        }
    });
    EXPECT_TRUE(refused);
}

// Hostile requests of 16384 bytes, the most the wire takes: each is read or refused with
// a request-document error, and a read one takes at most one node per two bytes.
TEST(RequestDocumentUnitTest, HostileRequestsAreReadOrRefused) {
    std::mt19937 random(20240315);
    std::string noise;
    for (int i = 0; i < 16384; ++i) noise += "<>/=\"'&#;x!?[]- aR\r\n"[random() % 21];
    const std::string requests[] = {
        Repeat("<", 16384),
        Repeat("<a>", 5461),
        Repeat("<a b='", 2730),
        "<R>" + Repeat("x<!>", 4094) + "</R>",
        "<R>" + Repeat("<A/>", 4094) + "</R>",
        "<R><A>" + Repeat("&", 16366) + "</A></R>",
        "<R><A>" + Repeat("&#0;", 4091) + "</A></R>",
        "<R " + Repeat("a=\"\" ", 2729) + "/>",
        "<R " + Repeat("= ", 8189) + "/>",
        "<R a=" + Repeat("\"\" ", 5459) + "/>",
        Repeat("<!--", 4096),
        Repeat("<![CDATA[", 1820),
        "<R>" + Repeat("</", 8190),
        Repeat("<?", 8192),
        "<R>" + Repeat("\xF0\x9F\x98\x80", 4094) + "</R>",  // no GBK form: "?" each
        noise,
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request.substr(0, 24));
        EXPECT_LE(request.size(), 16384u);
        std::unique_ptr<TXmlDocument> document;
        try {
            document = Read(request);
        } catch (const TRequestDocumentError&) {
            continue;
        }
        EXPECT_LE(document->Nodes().size(), document->Text().size() / 2 + 1);
        for (const TXmlNode& node : document->Nodes()) {
            (void)ValueText(&node);
            (void)ValueIntegerOr(&node, 0);
            (void)AttributeText(&node, "type");
        }
    }
}

TEST(RequestDocumentUnitTest, CarriesANulByteFromAReference) {
    auto document = Read("<R type=\"a&#0;b\"><A>x&#0;y</A></R>");
    EXPECT_EQ(AttributeText(RootElement(*document), "type"), std::string("a\0b", 3));
    EXPECT_EQ(ValueText(NodeAt(*document, {0})), std::string("x\0y", 3));
    // A NUL already in the wide text is a blank byte like a control character.
    auto withNul = ReadRequestDocument(std::u16string(u"<R>\0<A>1</A></R>", 16));
    EXPECT_EQ(ValueText(NodeAt(*withNul, {0})), "1");
}

// The reader stops its scans of a tag at the NUL that follows the text; a NUL inside the
// text is a byte of the tag like any other.
TEST(RequestDocumentUnitTest, ANulByteInsideATagEndsNothing) {
    const std::string request("<R\0A t='1'><B\0C>2</B\0C></R\0A>", 29);
    auto document = ReadCodePageDocument(request);
    const TXmlNode* root = RootElement(*document);
    EXPECT_EQ(root->Name(), std::string("R\0A", 3));
    EXPECT_EQ(AttributeText(root, "t"), "1");
    EXPECT_EQ(ChildAt(root, 0)->Name(), std::string("B\0C", 3));
    EXPECT_EQ(ValueText(ChildAt(root, 0)), "2");
    for (std::size_t length : {3u, 6u, 14u})
        EXPECT_THROW(ReadCodePageDocument(request.substr(0, length)), TRequestDocumentError)
            << length;
    EXPECT_THROW(ReadCodePageDocument(std::string("<R\0A>1</R\0B>", 13)), TRequestDocumentError);
}

// Far more nodes than a document holds in its own room: every child keeps its place and
// value, and its own children, whatever the order the room grows in.
TEST(RequestDocumentUnitTest, ReadsEveryChildBeyondTheDocumentsOwnRoom) {
    for (int children : {31, 32, 33, 1000}) {
        std::string request = "<R>";
        for (int i = 0; i < children; ++i)
            request += "<A>" + std::to_string(i) + "<B>x</B></A> t" + std::to_string(i);
        request += "</R>";
        auto document = Read(request);
        const TXmlNode* root = RootElement(*document);
        ASSERT_EQ(root->ChildCount(), 2 * children) << children;
        for (int i = 0; i < children; ++i) {
            const TXmlNode* element = ChildAt(root, 2 * i);
            EXPECT_EQ(ValueInteger(element), i);
            EXPECT_EQ(ValueText(ChildAt(element, 0)), "x");
            EXPECT_EQ(ValueText(ChildAt(root, 2 * i + 1)), " t" + std::to_string(i));
        }
    }
}

// Text runs of every length around the 16-byte blocks the next "<" is looked for in, and
// beyond the blocks looked at before a whole search, each ending right at its markup.
TEST(RequestDocumentUnitTest, ReadsTextRunsOfEveryLength) {
    for (std::size_t length = 0; length <= 140; ++length) {
        const std::string value(length, 'v');
        const std::string run = length == 0 ? std::string() : std::string(length - 1, ' ') + "t";
        auto document =
            Read("<R><A>" + value + "</A>" + run + "<B>" + value + "</B>" + value + "</R>");
        const TXmlNode* root = RootElement(*document);
        SCOPED_TRACE(length);
        ASSERT_EQ(root->ChildCount(), length == 0 ? 2 : 4);
        EXPECT_EQ(ValueText(ChildAt(root, 0)), value);
        if (length == 0) continue;
        EXPECT_EQ(ValueText(ChildAt(root, 1)), run);
        EXPECT_EQ(ValueText(ChildAt(root, 2)), value);
        EXPECT_EQ(ValueText(ChildAt(root, 3)), value);
    }
}

// Everything a handler can learn from a document, as text: every node's kind, where its
// text lies in the document's text, its name and its children; or the error.
std::string Outcome(std::unique_ptr<TXmlDocument> (*read)(std::string), const std::string& text) {
    std::unique_ptr<TXmlDocument> document;
    try {
        document = read(text);
    } catch (const TRequestDocumentError& error) {
        return std::string("error: ") + error.what();
    }
    const char* const base = document->Text().data();
    auto at = [base](std::string_view part) {
        return part.empty()
                   ? std::string("-")
                   : std::to_string(part.data() - base) + "+" + std::to_string(part.size());
    };
    const std::span<const TXmlNode> nodes = document->Nodes();
    std::string out = "root " + std::to_string(RootElement(*document) - nodes.data()) + "\n";
    for (const TXmlNode& node : nodes) {
        out += std::to_string(static_cast<int>(node.Kind())) + " " + node.Name() + " tag " +
               at(node.TagText()) + " value " + at(node.RawValue()) + " children";
        for (std::int32_t i = 0; i < node.ChildCount(); ++i)
            out += " " + std::to_string(ChildAt(&node, i) - nodes.data());
        out += "\n";
    }
    return out;
}

// Variants of a request around its close tags: the name with a byte more or less, in
// other letter case, with blanks or a control character around it, with another byte
// before its ">"; and random edits with the bytes of markup.
std::vector<std::string> Variants(const std::string& text, std::mt19937& random) {
    std::vector<std::string> variants = {text};
    std::size_t closeTags = 0;
    for (std::size_t open = text.find("</"); open != std::string::npos && closeTags < 8;
         open = text.find("</", open + 2), ++closeTags) {
        const std::size_t close = text.find('>', open);
        if (close == std::string::npos) break;
        const std::string name = text.substr(open + 2, close - open - 2);
        std::string other = name;
        std::transform(other.begin(), other.end(), other.begin(), [](char c) {
            return std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c);
        });
        const std::string names[] = {
            name + "X",
            name + "/",
            name + "\x01",
            name + " ",
            name + "\t\r\n",
            " " + name,
            "\x01" + name,
            other,
            name.empty() ? "X" : name.substr(0, name.size() - 1),
            name.empty() ? "X" : name.substr(1),
            name.empty() ? "X" : name.substr(0, 1) + "X" + name.substr(1),
        };
        for (const std::string& replaced : names)
            variants.push_back(text.substr(0, open + 2) + replaced + text.substr(close));
    }
    static const std::string Bytes = "<>/ =\"'\t!?-[]aAX\x01\xd5\xc5";
    for (int i = 0; i < 24 && !text.empty(); ++i) {
        std::string edited = text;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits && !edited.empty(); ++e) {
            const std::size_t pos = random() % edited.size();
            const char byte = Bytes[random() % Bytes.size()];
            switch (random() % 3) {
                case 0:
                    edited.insert(edited.begin() + static_cast<std::ptrdiff_t>(pos), byte);
                    break;
                case 1:
                    edited[pos] = byte;
                    break;
                default:
                    edited.erase(pos, 1);
                    break;
            }
        }
        variants.push_back(std::move(edited));
    }
    return variants;
}

// The shortcut for the usual close tag against the general matching, over the request
// corpora of the fuzz targets and variants of every request: the same document or the same
// error each time.
TEST(RequestDocumentUnitTest, TheUsualCloseTagShortcutReadsAsTheGeneralWay) {
    const std::vector<std::string> handwritten = {
        IssueCardRequest,
        "<R><Name>1</NameX></R>",
        "<R><Name a=\"1\">1</Name></R>",
        "<R><Name\ta='1'>1</NAME ></R>",
        "<R><张三>1</张三></R>",
        // Control characters at either end of a name: the same bytes in the close tag, which
        // the general way trims.
        "<R><\x01A>1</\x01A></R>",
        "<R><A\x1F>1</A\x1F></R>",
        "<R><A\x01 b='1'>1</A\x01></R>",
    };
    std::vector<std::string> requests = handwritten;
    std::size_t corpusFiles = 0;
    for (const char* corpus : {"corpus", "corpus_doorlock_handler", "corpus_member_handler"}) {
        const std::filesystem::path folder = std::filesystem::path(REQUEST_CORPORA) / corpus;
        ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::string bytes = ReadBytes(file.string());
            // As the wire hands it over: the request before its NUL, UTF-8 to code page.
            std::string request = bytes.substr(0, bytes.find('\0'));
            if (auto wide = Utf8ToWide(request)) requests.push_back(ToCodePage(*wide));
            requests.push_back(std::move(bytes));
            ++corpusFiles;
        }
    }
    EXPECT_GT(corpusFiles, 100u);
    std::mt19937 random(24);
    std::size_t read = 0;
    for (const std::string& request : requests) {
        for (const std::string& variant : Variants(request, random)) {
            const std::string usual = Outcome(ReadCodePageDocument, variant);
            const std::string general =
                Outcome(ReadCodePageDocumentMatchingEveryCloseTagFully, variant);
            ASSERT_EQ(usual, general) << "request: " << variant;
            read += usual.starts_with("error") ? 0 : 1;
        }
    }
    EXPECT_GT(read, 1000u);  // most variants are documents, not errors
}

}  // namespace
