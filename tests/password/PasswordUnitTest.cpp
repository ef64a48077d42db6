/*
 * Checks how passwords are trimmed, hashed, recognised and compared, and how the default password
 * of an installation is kept in Install.ini. A stored value in exact hash form is checked by
 * computing the hash again with its own salt and rounds; other text is compared as it stands.
 * Comparing does not trim, so callers trim an entry first, whereas storing the default trims and
 * hashes by itself. Passwords are code-page bytes, and the tests convert Chinese text with Cp.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "CodePageUnit.h"
#include "PasswordUnit.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Made by an independent PBKDF2 implementation: salt bytes 00..0f, 1000 rounds.
const std::string AbcHash1000 =
    "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$0EOJLIgDEvPpyqjXh/AaOWDLfOGa+wEJPasi2gajFlA=";
// The same for "密码" in its code-page bytes.
const std::string ChineseHash1000 =
    "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODw==$yBH1JhTwBc1+d37EONKw+FLfCRDMLdkaTOB+jqPryWs=";

TEST(PasswordTest, TrimmingRemovesControlCharactersAndBlanksAtBothEndsOnly) {
    // The explicit length 10 keeps the leading NUL from ending the text. The Chinese case guards
    // bytes above 0x7f: compared as signed chars they would fall below the blank and be stripped.
    const struct {
        std::string text, trimmed;
    } cases[] = {
        {"  abc ", "abc"},  {std::string("\0\t\r\n\x1f abc\x01 ", 10), "abc"},
        {"a b", "a b"},     {"", ""},
        {"   ", ""},        {"\xc3\xdc \xc2\xeb", "\xc3\xdc \xc2\xeb"},
        {"!abc!", "!abc!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(TrimPassword(c.text), c.trimmed);
    }
}

class PasswordHashTest : public testing::Test {
protected:
    // One full-cost hash shared by the suite; each costs a noticeable fraction of a second.
    static void SetUpTestSuite() { abcHash_ = new std::string(HashPassword("abc")); }
    static void TearDownTestSuite() {
        delete abcHash_;
        abcHash_ = nullptr;
    }
    static const std::string& AbcHash() { return *abcHash_; }

private:
    static inline std::string* abcHash_ = nullptr;
};

TEST_F(PasswordHashTest, NewHashHasTheStoredFormAndMatchesOnlyTheExactPassword) {
    // The lengths follow from base64: 22 characters and two pads hold a 16-byte salt, 43 and one
    // pad a 32-byte hash.
    EXPECT_TRUE(std::regex_match(
        AbcHash(), std::regex(R"(pbkdf2-sha256\$600000\$[A-Za-z0-9+/]{22}==\$[A-Za-z0-9+/]{43}=)")))
        << AbcHash();
    // Every character of the stored value is pinned above: the fixed prefix, the round
    // count, then salt and hash in base64, which may hold any letters, "abc" among them.
    EXPECT_TRUE(IsPasswordHash(AbcHash()));
    EXPECT_TRUE(PasswordMatches(AbcHash(), TrimPassword("  abc ")));
    EXPECT_FALSE(PasswordMatches(AbcHash(), "ABC"));
    EXPECT_FALSE(PasswordMatches(AbcHash(), ""));
}

TEST_F(PasswordHashTest, EverySaltIsNew) {
    const std::string again = HashPassword("abc");
    EXPECT_NE(again, AbcHash());
    // 46 characters are 14 for the prefix, 7 for the rounds with their separator, 24 for the salt
    // and 1 for the next separator. Prefix and rounds are equal in both, so a difference here must
    // lie in the salt.
    EXPECT_NE(again.substr(0, 46), AbcHash().substr(0, 46));  // prefix, rounds and salt
}

TEST(PasswordTest, EmptyPasswordHashesAndMatchesOnlyEmptyEntry) {
    const std::string hash = HashPassword("");
    EXPECT_TRUE(IsPasswordHash(hash));
    EXPECT_TRUE(PasswordMatches(hash, ""));
    EXPECT_FALSE(PasswordMatches(hash, "a"));
}

TEST(PasswordTest, StoredHashesOfOtherMakersAndCodePageTextMatch) {
    // These values have 1000 rounds while new hashes have 600000, so a match shows that the count
    // is taken from the stored value.
    EXPECT_TRUE(PasswordMatches(AbcHash1000, "abc"));
    EXPECT_FALSE(PasswordMatches(AbcHash1000, "abd"));
    EXPECT_TRUE(PasswordMatches(ChineseHash1000, Cp("密码")));
    EXPECT_FALSE(PasswordMatches(ChineseHash1000, "密码"));  // UTF-8 bytes are not the password
}

TEST(PasswordTest, PlainLegacyValueIsComparedAsExactText) {
    EXPECT_FALSE(IsPasswordHash("Secret"));
    EXPECT_TRUE(PasswordMatches("Secret", "Secret"));
    EXPECT_FALSE(PasswordMatches("Secret", "secret"));
    EXPECT_FALSE(PasswordMatches("Secret", "Secret1"));
    EXPECT_FALSE(PasswordMatches("Secret", ""));
    // An empty stored value means the empty password, not that any entry is accepted.
    EXPECT_TRUE(PasswordMatches("", ""));
    EXPECT_FALSE(PasswordMatches("", "a"));
    EXPECT_TRUE(PasswordMatches(Cp("密码"), Cp("密码")));
}

TEST(PasswordTest, MalformedHashLinesArePlainText) {
    // Salt and hash are those of AbcHash1000, so a parser that overlooked one of the defects below
    // would accept "abc" and fail the last check in the loop.
    const std::string salt = "AAECAwQFBgcICQoLDA0ODw==";
    const std::string hash = "0EOJLIgDEvPpyqjXh/AaOWDLfOGa+wEJPasi2gajFlA=";
    // The entry called not canonical ends its salt in x instead of w. That sets only bits which 16
    // bytes leave unused, so a lenient decoder would get the same salt; the strict form allows one
    // spelling.
    const std::string malformed[] = {
        "pbkdf2-sha256$",
        "pbkdf2-sha256$1000",
        "pbkdf2-sha256$1000$" + salt,
        "pbkdf2-sha256$1000$" + salt + "$",
        "pbkdf2-sha256$$" + salt + "$" + hash,
        "pbkdf2-sha256$0$" + salt + "$" + hash,
        "pbkdf2-sha256$-1$" + salt + "$" + hash,
        "pbkdf2-sha256$1e3$" + salt + "$" + hash,
        "pbkdf2-sha256$99999999$" + salt + "$" + hash,              // too many rounds
        "pbkdf2-sha256$99999999999999999999$" + salt + "$" + hash,  // no overflow
        "pbkdf2-sha256$1000$AAECAw==$" + hash,                      // salt too short
        "pbkdf2-sha256$1000$" + salt + "$AAECAw==",                 // hash too short
        "pbkdf2-sha256$1000$" + salt + "$" + hash + "$",
        "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(0, 43),  // padding missing
        "pbkdf2-sha256$1000$AAECAwQFBgcICQoLDA0ODx==$" + hash,    // not canonical
        "pbkdf2-sha256$1000$!!!!AwQFBgcICQoLDA0ODw==$" + hash,
        "pbkdf2-sha256$1000$" + salt + "$" + hash + "\r",
        "PBKDF2-SHA256$1000$" + salt + "$" + hash,
        "pbkdf2-sha512$1000$" + salt + "$" + hash,
    };
    for (const std::string& line : malformed) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(IsPasswordHash(line));
        EXPECT_TRUE(PasswordMatches(line, line));
        EXPECT_FALSE(PasswordMatches(line, "abc"));
    }
    // The unchanged line is recognised, so the refusals above are due to the defects and not to
    // the parts they share.
    EXPECT_TRUE(IsPasswordHash("pbkdf2-sha256$1000$" + salt + "$" + hash));
}

class InstallationPasswordTest : public testing::Test {
protected:
    std::string ReadInstallIni() const { return ReadBytes(folder_ + "Install.ini"); }

    TTempFolder temp_{"vorsk-install"};
    // Has to stay below temp_: members are initialised in order of declaration, and this one reads
    // the folder from it.
    const std::string folder_ = temp_.Folder();
};

TEST_F(InstallationPasswordTest, WithoutInstallIniTheDefaultIsTheEmptyPassword) {
    EXPECT_EQ(InstallationDefaultPassword(folder_), "");
    EXPECT_TRUE(PasswordMatches(InstallationDefaultPassword(folder_), ""));
    EXPECT_FALSE(fs::exists(folder_ + "Install.ini"));

    // The key stands in a different section and must not be taken. The unnamed stream closes at
    // the end of the statement, so the text is on disk before the next read.
    std::ofstream(folder_ + "Install.ini") << "[Other]\r\nDefaultPassword=x\r\n";
    EXPECT_EQ(InstallationDefaultPassword(folder_), "");
}

TEST_F(InstallationPasswordTest, StoredDefaultIsTheHashOfTheTrimmedPassword) {
    // The section already exists, and the comparison below expects the key to be added under it,
    // with the comment line and the lower-case name left as they were.
    std::ofstream(folder_ + "Install.ini") << "; set up by the installer\r\n[install]\r\n";
    StoreInstallationDefaultPassword(folder_, "  pw \n");

    const std::string stored = InstallationDefaultPassword(folder_);
    ASSERT_TRUE(IsPasswordHash(stored));
    EXPECT_TRUE(PasswordMatches(stored, "pw"));
    // The whole file is known: the installer's lines and the hash, so the password in
    // clear is nowhere in it. (A search for "pw" would also hit the random salt or hash.)
    EXPECT_EQ(ReadInstallIni(),
              "; set up by the installer\r\n[install]\r\nDefaultPassword=" + stored + "\r\n");
}

TEST_F(InstallationPasswordTest, UnwritableFolderFailsWithThePath) {
    // A plain file where the folder should be makes the write fail whatever rights the user has,
    // root included.
    std::ofstream(folder_ + "NotAFolder") << "plain file";
    const std::string folder = folder_ + "NotAFolder/";
    try {
        StoreInstallationDefaultPassword(folder, "pw");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write to " + folder + "Install.ini");
    }
    // Reading from the same impossible path does not throw; it gives the empty default, as when
    // the file is absent.
    EXPECT_EQ(InstallationDefaultPassword(folder), "");
}

}  // namespace
