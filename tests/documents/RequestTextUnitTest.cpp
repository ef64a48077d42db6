/*
 * Checks the text rules for reading XML requests: integer forms, entity references, start tags
 * split into entries, attribute values, CDATA ends, blank text and caseless names. Tables of input
 * and expected result feed free functions and the TTagEntries cursor, and no row depends on
 * another. Some rows hold GBK characters, whose second byte can look like an ASCII letter or
 * bracket and must not be taken for one.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "RequestTextUnit.h"

namespace {

struct TIntegerCase {
    const char* text;
    std::optional<std::int32_t> expected;
};

TEST(RequestTextUnitTest, ReadsTheIntegerForms) {
    // Hexadecimal takes at most eight digits, read as a 32-bit pattern before the sign applies:
    // $FFFFFFFF is -1, so -$FFFFFFFF is 1. Digits are counted, not the value, which refuses
    // $0000000FF, while decimal zeros in front are free. Spaces may lead but not follow.
    const TIntegerCase cases[] = {
        {"0", 0},
        {"12", 12},
        {"   12", 12},
        {"+12", 12},
        {"-12", -12},
        {"  -12", -12},
        {"0012", 12},
        {"00000000000000000000000012", 12},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"$FF", 255},
        {"xff", 255},
        {"XFF", 255},
        {"0x1F", 31},
        {"0X1f", 31},
        {"+0x1F", 31},
        {"-$10", -16},
        {"$7FFFFFFF", INT_MAX},
        {"$80000000", INT_MIN},
        {"$FFFFFFFF", -1},
        {"-$FFFFFFFF", 1},
        {"$000000FF", 255},
        {"$0000000FF", std::nullopt},  // nine digits
        {"$100000000", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"12 ", std::nullopt},
        {" 12 ", std::nullopt},
        {"\t12", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"x", std::nullopt},
        {"--1", std::nullopt},
        {"+-1", std::nullopt},
        {"$-1", std::nullopt},
        {"0x-1", std::nullopt},
        {"00x1", std::nullopt},
        {"0xG", std::nullopt},
        {"1a", std::nullopt},
        {"1.5", std::nullopt},
        {"&#49;", std::nullopt},
        {"\xD5\xC5", std::nullopt},
    };
    for (const TIntegerCase& c : cases)
        EXPECT_EQ(ReadXmlInteger(c.text), c.expected) << '"' << c.text << '"';
}

// Strings instead of char pointers, so that a row can hold a NUL, as "x\0y" with its length of 3
// does.
struct TTextCase {
    std::string text;
    std::string expected;
};

TEST(RequestTextUnitTest, DecodesEntityReferences) {
    // &#254; becomes the byte FE, but &#255; and higher numbers stay as written, as do unknown
    // names and malformed numbers. Names must match in case; the x of a hexadecimal number need
    // not.
    const TTextCase cases[] = {
        {"&#65;&amp;&lt;", "A&<"},
        {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
        {"&#x41;&#X42;&#0067;", "ABC"},
        {"&#254;&#xFE;", "\xFE\xFE"},
        {"x&#0;y", std::string("x\0y", 3)},
        {"&#255;", "&#255;"},
        {"&#20013;", "&#20013;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"&#;&#x;&#-1;&#1a;&#xG;", "&#;&#x;&#-1;&#1a;&#xG;"},
        {"&AMP;&Lt;&nbsp;", "&AMP;&Lt;&nbsp;"},
        {"a & b", "a & b"},
        {"&", "&"},
        {"&amp", "&amp"},
        {"&#65", "&#65"},
        {"&amp;&#65", "&&#65"},
        // A reference runs from "&" to the next ";", whatever lies between.
        {"a & b &amp; c", "a & b &amp; c"},
        {"&&amp;", "&&amp;"},
        {"\xD5\xC5&amp;\xC8\xFD", "\xD5\xC5&\xC8\xFD"},
    };
    for (const TTextCase& c : cases) EXPECT_EQ(DecodeXmlEntities(c.text), c.expected) << c.text;
}

TEST(RequestTextUnitTest, TakesQuotedAndUnquotedAttributeValues) {
    // Inside quotes a doubled quote stands for one and a single one ends the value: a="x"y" gives
    // x. Entities stay undecoded at this step.
    const TTextCase cases[] = {
        {"a=\"x\"", "x"},   {"a='x'", "x"},           {"a=x", "x"},
        {"a=\"x \"", "x "}, {"a=\"x\"\"y\"", "x\"y"}, {"a=\"\"\"\"", "\""},
        {"a=''", ""},       {"a='it\"s'", "it\"s"},   {"a=\"x", "x"},
        {"a=\"", "\""},     {"a=\"x\"y\"", "x"},      {"a=", ""},
        {"a", ""},          {"a=b=c", "b=c"},         {"a=\"&amp;\"", "&amp;"},
    };
    for (const TTextCase& c : cases) EXPECT_EQ(AttributeValueOf(c.text), c.expected) << c.text;
    EXPECT_EQ(AttributeNameOf("type=\"x\""), "type");
    EXPECT_EQ(AttributeNameOf("checked"), "checked");
}

struct TTagCase {
    const char* tagText;
    std::vector<std::string> entries;
};

TEST(RequestTextUnitTest, SplitsStartTagsIntoEntries) {
    // Blanks around "=" vanish, which joins even a tag name to it: "R =x" is one entry. Quoted
    // values keep their blanks and ">".
    const TTagCase cases[] = {
        {"R type=\"x\"", {"R", "type=\"x\""}},
        {"R type = \"x\"", {"R", "type=\"x\""}},
        {"R type= 'x' a =b", {"R", "type='x'", "a=b"}},
        {"R\r\n\ta=\"1\"\r\n\tb=\"2\"", {"R", "a=\"1\"", "b=\"2\""}},
        {"R a=\"x y\" b='p > q'", {"R", "a=\"x y\"", "b='p > q'"}},
        {"R a=\"1\"b=\"2\"", {"R", "a=\"1\"b=\"2\""}},
        {"R \"q\"", {"R", "\"q\""}},
        {"R a= \"1\" \"2\"", {"R", "a=\"1\"\"2\""}},
        {"R =x", {"R=x"}},
        {"=x R", {"=x", "R"}},
        {"R\x01 a", {"R\x01", "a"}},
        {"  \r\n\t", {}},
        {"", {}},
    };
    for (const TTagCase& c : cases) {
        std::vector<std::string> entries;
        TTagEntries tag(c.tagText);
        while (tag.Next()) entries.emplace_back(tag.Entry());
        EXPECT_EQ(entries, c.entries) << c.tagText;
        // Ties the two functions together: a text has no token exactly when the cursor yields no
        // entry.
        EXPECT_EQ(HasNoTagToken(c.tagText), c.entries.empty()) << c.tagText;
    }
}

TEST(RequestTextUnitTest, ComparesNamesIgnoringAsciiCaseOnly) {
    EXPECT_TRUE(SameTextIgnoringCase("CardNo", "cardno"));
    EXPECT_TRUE(SameTextIgnoringCase("", ""));
    EXPECT_FALSE(SameTextIgnoringCase("CardNo", "Card"));
    EXPECT_FALSE(SameTextIgnoringCase("CardNo", "CardN0"));
    // 誇 (D5 46) and 說 (D5 66): their second bytes differ only as "F" and "f" do.
    EXPECT_FALSE(SameTextIgnoringCase("\xD5\x46", "\xD5\x66"));
    EXPECT_TRUE(SameTextIgnoringCase("A\xD5\x46", "a\xD5\x46"));
}

TEST(RequestTextUnitTest, FindsTheCDataEndAtACharacterBoundary) {
    EXPECT_EQ(FindCDataEnd("ab]]>c"), 2u);
    EXPECT_EQ(FindCDataEnd("ab]>"), std::string_view::npos);
    // 閉 is E9 5D: its second byte is "]", which with "]>" after it ends nothing.
    EXPECT_EQ(FindCDataEnd("\xE9]]>]]>"), 4u);
}

TEST(RequestTextUnitTest, TellsBlankTextAndTrimsIt) {
    EXPECT_TRUE(IsBlankText(""));
    EXPECT_TRUE(IsBlankText(" \t\r\n\x01\x1F"));
    EXPECT_FALSE(IsBlankText(" x "));
    // Bytes from 80 up are negative where char is signed, so a plain comparison with the space
    // would call this text blank.
    EXPECT_FALSE(IsBlankText("\xD5\xC5"));
    EXPECT_EQ(TrimBlanks(" \r\n CardNo\t "), "CardNo");
    EXPECT_EQ(TrimBlanks("   "), "");
}

}  // namespace
