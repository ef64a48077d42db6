#include <gtest/gtest.h>

#include <string>

#include "CodePageUnit.h"

namespace {

// "注销卡失败 " in its three forms.
const std::u16string FailureWide = u"注销卡失败 ";
const std::string FailureUtf8 = "\xe6\xb3\xa8\xe9\x94\x80\xe5\x8d\xa1\xe5\xa4\xb1\xe8\xb4\xa5\x20";
const std::string FailureGbk = "\xd7\xa2\xcf\xfa\xbf\xa8\xca\xa7\xb0\xdc\x20";

TEST(CodePageTest, ChineseTextHasTheSameBytesOnEveryRoad) {
    EXPECT_EQ(ToCodePage(FailureWide), FailureGbk);
    EXPECT_EQ(FromCodePage(FailureGbk), FailureWide);
    EXPECT_EQ(WideToUtf8(FailureWide), FailureUtf8);
    EXPECT_EQ(Utf8ToWide(FailureUtf8), FailureWide);
    EXPECT_EQ(CodePageToUtf8(FailureGbk), FailureUtf8);
    EXPECT_EQ(Utf8ToCodePage(FailureUtf8), FailureGbk);
    EXPECT_EQ(Cp("注销卡失败 "), FailureGbk);
    EXPECT_EQ(ToCodePage(u"<a x=\"1\">&</a>\r\n"), "<a x=\"1\">&</a>\r\n");
}

TEST(CodePageTest, CharacterWithoutGbkFormBecomesOneQuestionMark) {
    EXPECT_EQ(ToCodePage(u"a\U0001F600b"), "a?b");              // outside the BMP
    EXPECT_EQ(ToCodePage(u"\u0E01\u0E02"), "??");               // Thai
    EXPECT_EQ(ToCodePage(std::u16string(u"x\xD800y")), "x?y");  // unpaired surrogate
    EXPECT_EQ(ToCodePage(std::u16string(u"x\xD800")), "x?");
    EXPECT_EQ(ToCodePage(u"卡\U0001F600卡"), "\xbf\xa8?\xbf\xa8");
}

TEST(CodePageTest, BytesThatAreNotGbkBecomeReplacementCharacters) {
    EXPECT_EQ(FromCodePage("a\xff!"), u"a\uFFFD!");
    EXPECT_EQ(FromCodePage("\xbf\xa8\xbf"), u"卡\uFFFD");  // cut-off character at the end
}

// ASCII and double-byte characters mixed: a second byte in the ASCII range ("@", "~") stays
// part of its character, and every run of characters converts as the whole text would.
TEST(CodePageTest, MixedTextsKeepEveryCharacterWhole) {
    struct TCase {
        std::u16string wide;
        std::string codePage;
    };
    const TCase cases[] = {
        {u"", ""},
        {u"a丂b亊~",
         "a\x81\x40"
         "b\x81\x7e~"},
        {u"丂@丂", "\x81\x40@\x81\x40"},
        {u"<A>卡</A><B>卡卡</B>", "<A>\xbf\xa8</A><B>\xbf\xa8\xbf\xa8</B>"},
        {u"兀z", "\xfe\x40z"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ToCodePage(c.wide), c.codePage);
        EXPECT_EQ(FromCodePage(c.codePage), c.wide);
    }
    // Bytes that begin no character: one replacement each, the bytes after them kept.
    EXPECT_EQ(FromCodePage("\x81\x7f"
                           "A"),
              u"\uFFFD\x7F"
              "A");
    EXPECT_EQ(FromCodePage("x\x81"), u"x\uFFFD");
    EXPECT_EQ(FromCodePage("\x81\x40\x81"), u"\u4E02\uFFFD");
}

TEST(CodePageTest, StrictUtf8RejectsEveryMalformedForm) {
    const char* const malformed[] = {
        "\xe6\xb3",          // cut off in the middle of a character
        "abc\xe6",           // cut off after the lead byte
        "\xc0\x80",          // overlong NUL
        "\xc1\xbf",          // overlong two-byte form
        "\xe0\x80\xaf",      // overlong three-byte form of "/"
        "\xf0\x80\x80\xaf",  // overlong four-byte form
        "\xed\xa0\x80",      // high surrogate
        "\xed\xbf\xbf",      // low surrogate
        "\xf4\x90\x80\x80",  // beyond U+10FFFF
        "\x80",              // stray continuation byte
        "\xe6\x41\xa8",      // continuation byte missing
        "\xff",              // never valid
    };
    for (const char* bytes : malformed) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        EXPECT_FALSE(Utf8ToWide(bytes).has_value());
    }
    EXPECT_EQ(Utf8ToWide(""), u"");
    EXPECT_EQ(Utf8ToWide("\xf0\x9f\x98\x80"), u"\U0001F600");
    EXPECT_EQ(Utf8ToWide("\xef\xbf\xbf"), u"\uFFFF");
}

TEST(CodePageTest, UnpairedSurrogateBecomesReplacementCharacterInUtf8) {
    EXPECT_EQ(WideToUtf8(std::u16string(u"a\xDC00!")), "a\xef\xbf\xbd!");
    EXPECT_EQ(WideToUtf8(u"\U0001F600"), "\xf0\x9f\x98\x80");
}

TEST(CodePageTest, InvalidUtf8KeepsItsValidCharactersInCodePage) {
    EXPECT_EQ(Utf8ToCodePage("\xe5\x8d\xa1\xff!"), "\xbf\xa8?!");
    EXPECT_EQ(Utf8ToCodePage("a\xe5\x8d"), "a??");
}

}  // namespace
