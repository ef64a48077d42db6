// The secrets of the PC/SC member card driver, against values computed outside it (the
// openssl command line for the Classic keys, Python's cryptography for a sealed slot): every
// card a hotel has written depends on them staying exactly as they are.

#include <gtest/gtest.h>

#include <string>

#include "MemberCardSealUnit.h"

namespace {

const std::string SiteKeyHex = "6f1c2a9e4b7d03e8a5c6f90b12d34e5f708192a3b4c5d6e7f8091a2b3c4d5e6f";

TBytes FromHex(const std::string& hex) {
    TBytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string Hex(const uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

TEST(MemberCardSealTest, ClassicKeysAreTheDiversifiedKeysOfTheSiteKey) {
    const TSecretBytes siteKey = *ParseSiteKey(SiteKeyHex);
    const TBytes uid = FromHex("04a1b2c3");
    // openssl mac -cipher AES-128-CBC -macopt hexkey:<HMAC-SHA256(S, label)[0..15]> CMAC
    // over 01 || UID || 'A' / 'B' || "VorskPolice".
    const auto keyA = ClassicKey(siteKey, uid, 'A');
    const auto keyB = ClassicKey(siteKey, uid, 'B');
    EXPECT_EQ(Hex(keyA.data(), 6), "cd0deb90f037");
    EXPECT_EQ(Hex(keyB.data(), 6), "6e640f588c9b");
    EXPECT_NE(Hex(ClassicKey(siteKey, FromHex("04a1b2c4"), 'B').data(), 6), "6e640f588c9b");
}

TEST(MemberCardSealTest, OpensASlotSealedAsDescribedAndNothingElse) {
    const TSecretBytes siteKey = *ParseSiteKey(SiteKeyHex);
    const TBytes uid = FromHex("04d2e1aa4b5c81");
    // Python: AESGCM(HMAC-SHA256(S, "VorskPolice member card / payload" || ffffffff))
    // with nonce 00..0b over the four texts, AAD "VPMC" 07 UID ffffffff and the header.
    const TBytes slot = FromHex(
        "560000000720000102030405060708090a0b71751fbac492a9c8aba05d6c16bad21c194bf9e4e6805c89df1e4a"
        "b90b3c"
        "816894baad4f853420e5e2ab6d2b8d35f09b");
    const auto header = SlotHeader(slot);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->Generation, 7u);
    EXPECT_EQ(header->Length, slot.size());
    const auto values = OpenSlot(siteKey, uid, -1, slot);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->CardNo, "M0042");
    EXPECT_EQ(values->Password, "Pw-7731");
    EXPECT_EQ(values->ExpireDate, "2028-12-31");
    EXPECT_EQ(values->GuestName, "\xCD\xF5\xCF\xFE\xC3\xF7");

    EXPECT_FALSE(OpenSlot(siteKey, uid, 11, slot));
    EXPECT_FALSE(OpenSlot(siteKey, FromHex("04d2e1aa4b5c82"), -1, slot));
    EXPECT_FALSE(OpenSlot(*ParseSiteKey(std::string(63, '1') + "2"), uid, -1, slot));
    for (std::size_t i = 0; i < slot.size(); ++i) {
        TBytes edited = slot;
        edited[i] ^= 0x01;
        EXPECT_FALSE(OpenSlot(siteKey, uid, -1, edited)) << "byte " << i;
    }
    EXPECT_FALSE(OpenSlot(siteKey, uid, -1, TBytes(slot.begin(), slot.end() - 1)));

    // A fresh seal of the same values opens, under a nonce of its own.
    const TBytes plaintext = *PlaintextOf(*values);
    const TBytes again = SealSlot(siteKey, uid, -1, 8, plaintext);
    EXPECT_EQ(again.size(), SlotOverhead + plaintext.size());
    EXPECT_NE(TBytes(again.begin() + 6, again.begin() + 18),
              TBytes(slot.begin() + 6, slot.begin() + 18));
    ASSERT_TRUE(OpenSlot(siteKey, uid, -1, again));
    EXPECT_EQ(OpenSlot(siteKey, uid, -1, again)->GuestName, values->GuestName);
}

TEST(MemberCardSealTest, SiteKeysAndTextLengths) {
    struct TCase {
        std::string Text;
        bool Usable;
    };
    for (const TCase& c : {TCase{SiteKeyHex, true}, TCase{" " + SiteKeyHex + "\r", true},
                           TCase{std::string(64, 'A'), true}, TCase{SiteKeyHex.substr(1), false},
                           TCase{SiteKeyHex + "0", false}, TCase{SiteKeyHex.substr(1) + "x", false},
                           TCase{std::string(64, '0'), false}, TCase{"", false}})
        EXPECT_EQ(ParseSiteKey(c.Text).has_value(), c.Usable) << c.Text;

    EXPECT_EQ(PlaintextOf({"", "", "", ""})->size(), 4u);
    EXPECT_TRUE(PlaintextOf({std::string(251, 'x'), "", "", ""}));
    EXPECT_FALSE(PlaintextOf({std::string(252, 'x'), "", "", ""}));
    EXPECT_FALSE(PlaintextOf({"", "", "", std::string(256, 'x')}));
}

}  // namespace
