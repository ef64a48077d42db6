// The simulated member card device libMemberSim.so itself, called through its table as a host
// would, without the adapter: the other member card tests read what it does, so it has
// checks of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePageUnit.h"
#include "MemberDriver.h"
#include "SharedLibraryUnit.h"
#include "TempFolder.h"

namespace {

class MemberSimTest : public testing::Test {
protected:
    void SetUp() override {
        auto open =
            library_.ResolveFunction<VorskMemberDriverOpenFunction>(VORSK_MEMBER_DRIVER_OPEN);
        char error[VORSK_MEMBER_ERROR_SIZE] = {};
        driver_ = open(VORSK_MEMBER_ABI_VERSION, folder_.Folder().c_str(), error, sizeof error);
        ASSERT_NE(driver_, nullptr) << error;
    }
    void TearDown() override {
        if (driver_) driver_->Release(driver_->context);
    }
    void SetIni(const std::string& text) { WriteBytes(folder_.File("MemberSim.ini"), text); }

    // Reads the card with the card number's buffer of cardNoSize bytes, followed by guard
    // bytes the device must leave alone; gives the status and the buffer with its guard.
    int32_t ReadCardNo(std::size_t cardNoSize, std::string& buffer) {
        buffer.assign(cardNoSize + 8, '#');
        std::vector<std::vector<char>> others(4, std::vector<char>(64, '\0'));
        buffer[0] = '\0';
        const VorskMemberCard card = {{buffer.data(), cardNoSize},
                                      {others[0].data(), others[0].size()},
                                      {others[1].data(), others[1].size()},
                                      {others[2].data(), others[2].size()},
                                      {others[3].data(), others[3].size()}};
        char error[VORSK_MEMBER_ERROR_SIZE] = {};
        return driver_->ReadCard(driver_->context, 0, &card, -1, error, sizeof error);
    }

    TTempFolder folder_;
    TSharedLibrary library_{"The member card driver", MEMBER_SIM_PATH};
    const VorskMemberDriver* driver_ = nullptr;
};

// A text of the buffer's size less one fills it to its last byte with the NUL; one byte
// longer is an error, and not a byte past the buffer is written either way.
TEST_F(MemberSimTest, CardTextsFillTheirBufferToTheLastByteAndNeverPastIt) {
    for (const std::size_t size : {1u, 2u, 8u, 64u}) {
        for (const std::size_t length : {size - 1, size}) {
            SCOPED_TRACE("buffer " + std::to_string(size) + ", text " + std::to_string(length));
            const std::string cardNo(length, '5');
            SetIni("[Card]\nCardNo=" + cardNo + "\n");
            std::string buffer;
            const int32_t status = ReadCardNo(size, buffer);
            EXPECT_EQ(buffer.substr(size), std::string(8, '#'));
            if (length < size) {
                EXPECT_EQ(status, VORSK_MEMBER_OK);
                EXPECT_EQ(buffer.substr(0, size), cardNo + '\0');
            } else {
                EXPECT_EQ(status, VORSK_MEMBER_ERROR);
            }
        }
    }
}

// MemberSim.ini saved by an editor that writes a UTF-8 byte order mark keeps its first
// section.
TEST_F(MemberSimTest, SettingsWithAByteOrderMarkKeepTheirFirstSection) {
    char error[VORSK_MEMBER_ERROR_SIZE] = {};
    SetIni("\xEF\xBB\xBF[WriteCard]\nResult=failure\n");
    EXPECT_EQ(driver_->WriteCard(driver_->context, "M1", "", "", "", -1, error, sizeof error),
              VORSK_MEMBER_FAILED);

    SetIni("\xEF\xBB\xBF[Card]\nCardNo=M7\n");
    std::string buffer;
    EXPECT_EQ(ReadCardNo(16, buffer), VORSK_MEMBER_OK);
    EXPECT_STREQ(buffer.c_str(), "M7");
}

// A line that starts with ";" (after blanks) is a comment, never a key, however much it
// looks like one; ";" in a value starts its comment.
TEST_F(MemberSimTest, CommentLinesAreNoKeys) {
    const std::pair<std::string, const char*> cases[] = {
        {"[Card]\n;CardNo=M9\nCardNo=M7\n", "M7"},
        {"[Card]\n  ; CardNo = M9\nCardNo=M7 ; the old one was M9\n", "M7"},
        {"[Card]\n;CardNo=M9\n", ""},
        {";[ReadCard]\n[Card]\nCardNo=M7\n;Result=failure\n", "M7"},
    };
    for (const auto& [ini, cardNo] : cases) {
        SCOPED_TRACE(ini);
        SetIni(ini);
        std::string buffer;
        EXPECT_EQ(ReadCardNo(16, buffer), VORSK_MEMBER_OK);
        EXPECT_STREQ(buffer.c_str(), cardNo);
    }
}

// A number the simulated card could not give back as it was written does not go onto it: the
// write fails and the card keeps its number.
TEST_F(MemberSimTest, WritesOnlyWhatItReadsBackAsWritten) {
    char error[VORSK_MEMBER_ERROR_SIZE] = {};
    SetIni("[Card]\nCardNo=M7\n");
    struct TCase {
        std::string cardNo;
        int32_t status;
        const char* readBack;
    };
    const TCase cases[] = {
        {"M 1", VORSK_MEMBER_OK, "M 1"},
        {Cp("会员-2"), VORSK_MEMBER_OK, "会员-2"},
        {"M;3", VORSK_MEMBER_FAILED, "会员-2"},
        {" M4", VORSK_MEMBER_FAILED, "会员-2"},
        {"M\n5", VORSK_MEMBER_FAILED, "会员-2"},
        {std::string(VORSK_MEMBER_TEXT_SIZE, '6'), VORSK_MEMBER_FAILED, "会员-2"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.cardNo.substr(0, 8));
        EXPECT_EQ(driver_->WriteCard(driver_->context, c.cardNo.c_str(), "", "", "", -1, error,
                                     sizeof error),
                  c.status);
        std::string buffer;
        EXPECT_EQ(ReadCardNo(64, buffer), VORSK_MEMBER_OK);
        EXPECT_EQ(CodePageToUtf8(buffer.c_str()), c.readBack);
    }
}

}  // namespace
