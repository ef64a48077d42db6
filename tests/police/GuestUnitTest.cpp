/*
 * Checks the XML fragment that GuestToXml makes from a guest, byte for byte, and the gender values
 * it refuses. Cases builds pairs of guest and expected text; guest fields hold code-page bytes,
 * while the expected text is written in UTF-8 and converted just before comparing. Two elements do
 * not follow their own fields: the card type is fixed at 11 and the salutation is derived from the
 * gender.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "CodePageUnit.h"
#include "GuestUnit.h"

namespace {

// Each guest here needs a gender, because GuestToXml throws when it is empty.
TGuest GuestWithGender(std::string genderId) {
    TGuest guest;
    guest.GenderID = std::move(genderId);
    return guest;
}

struct TGuestCase {
    const char* name;
    TGuest guest;
    std::string expected;  // UTF-8
};

// Expected text for a guest with nothing but a gender. The first case spells the same text out in
// full, so the layout is also checked without this helper.
std::string Empty(const char* gender, const char* salutation) {
    return std::string(
               "<Guest><RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11</IdCardTypeID>"
               "<IdCardNo></IdCardNo><Name></Name><Nationality></Nationality><GenderID>") +
           gender + "</GenderID><SalutationID>" + salutation +
           "</SalutationID><CountryCode></CountryCode><ProvinceCode></ProvinceCode>"
           "<Address></Address><Birthday></Birthday></Guest>";
}

std::vector<TGuestCase> Cases() {
    std::vector<TGuestCase> cases;
    cases.push_back(
        {"EmptyMale", GuestWithGender("0"),
         "<Guest><RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11</IdCardTypeID>"
         "<IdCardNo></IdCardNo><Name></Name><Nationality></Nationality><GenderID>0"
         "</GenderID><SalutationID>1</SalutationID><CountryCode></CountryCode>"
         "<ProvinceCode></ProvinceCode><Address></Address><Birthday></Birthday>"
         "</Guest>"});
    cases.push_back({"EmptyFemale", GuestWithGender("1"), Empty("1", "2")});

    // Both fields are set to values that must not appear: 99 still gives 11, and 7 still gives 1,
    // which is gender 0 plus one.
    TGuest fixed = GuestWithGender("0");
    fixed.IdCardTypeID = "99";
    fixed.SalutationID = "7";
    cases.push_back({"IdCardTypeAndSalutationNeverRendered", fixed, Empty("0", "1")});

    // Gives each rendered field its own value, so a swapped or missing element shows up.
    TGuest full = GuestWithGender("1");
    full.RoomNo = "8101";
    full.EnterTime = "2024-03-01 14:05:09";
    full.IdCardNo = "11010119900307803X";
    full.Name = Cp("张三");
    full.Nationality = Cp("汉");
    full.CountryCode = "CHN";
    full.ProvinceCode = "11";
    full.Address = Cp("北京市东城区景山前街4号");
    full.Birthday = "19900307";
    cases.push_back({"AllFieldsInOrder", full,
                     "<Guest><RoomNo>8101</RoomNo><EnterTime>2024-03-01 14:05:09</EnterTime>"
                     "<IdCardTypeID>11</IdCardTypeID><IdCardNo>11010119900307803X</IdCardNo>"
                     "<Name>张三</Name><Nationality>汉</Nationality><GenderID>1</GenderID>"
                     "<SalutationID>2</SalutationID><CountryCode>CHN</CountryCode>"
                     "<ProvinceCode>11</ProvinceCode><Address>北京市东城区景山前街4号</Address>"
                     "<Birthday>19900307</Birthday></Guest>"});

    // Only the ampersand and the angle brackets are escaped; both kinds of quote stay as they are,
    // which is valid in element text.
    TGuest escaped = GuestWithGender("0");
    escaped.Address = Cp("A&B <楼> \"1\" '2'");
    escaped.Name = "<&>";
    cases.push_back(
        {"Escapes", escaped,
         "<Guest><RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11</IdCardTypeID>"
         "<IdCardNo></IdCardNo><Name>&lt;&amp;&gt;</Name><Nationality></Nationality>"
         "<GenderID>0</GenderID><SalutationID>1</SalutationID><CountryCode>"
         "</CountryCode><ProvinceCode></ProvinceCode><Address>A&amp;B &lt;楼&gt; "
         "\"1\" '2'</Address><Birthday></Birthday></Guest>"});

    // Blanks at either end of a field are data and are not trimmed.
    TGuest blanks = GuestWithGender("0");
    blanks.Name = "  Li Si ";
    blanks.Birthday = " 19900307";
    cases.push_back(
        {"BlanksKept", blanks,
         "<Guest><RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11</IdCardTypeID>"
         "<IdCardNo></IdCardNo><Name>  Li Si </Name><Nationality></Nationality>"
         "<GenderID>0</GenderID><SalutationID>1</SalutationID><CountryCode>"
         "</CountryCode><ProvinceCode></ProvinceCode><Address></Address>"
         "<Birthday> 19900307</Birthday></Guest>"});
    return cases;
}

TEST(GuestToXml, RendersTheGuestFragmentByteForByte) {
    for (const TGuestCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // The conversion is needed for the Chinese cases, as the result is in code-page bytes.
        EXPECT_EQ(GuestToXml(c.guest), Utf8ToCodePage(c.expected));
    }
}

TEST(GuestToXml, SalutationIsGenderPlusOne) {
    EXPECT_NE(GuestToXml(GuestWithGender("-1")).find("<SalutationID>0</SalutationID>"),
              std::string::npos);
    // The largest 32-bit gender plus one no longer fits 32 bits, so the sum has to be made in a
    // wider type; otherwise it would overflow.
    EXPECT_NE(
        GuestToXml(GuestWithGender("2147483647")).find("<SalutationID>2147483648</SalutationID>"),
        std::string::npos);
}

TEST(GuestToXml, NonIntegerGenderThrows) {
    // The whole text must be a 32-bit integer. std::stoi alone would not do: it accepts " 1" and
    // "1a", and for 2147483648 it throws std::out_of_range, which is not a std::invalid_argument.
    for (const char* gender : {"", "x", "1a", " 1", "1 ", "0x1", "2147483648", "男"}) {
        SCOPED_TRACE(gender);
        EXPECT_THROW(GuestToXml(GuestWithGender(gender)), std::invalid_argument);
    }
}

}  // namespace
