// Member cards on a PC/SC reader as a PMS sees them: the real VorskPolice --headless --mode
// member --driver libMemberPcsc.so in a temporary folder, over TCP on 127.0.0.1, through a
// pcscd of the test's own with the vpcd virtual reader and the virtual card of
// virtual_card.py (MIFARE Classic with its trailers and access bits, NTAG pages).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServerProcess.h"
#include "VirtualCardRig.h"

using namespace std::string_literals;
using vorsk::test::BinFile;
using vorsk::test::ExchangeRequest;
using vorsk::test::ReadFileBytes;
using vorsk::test::TServerProcess;

namespace {

namespace fs = std::filesystem;

// Two keys of 64 hex digits each. Desks started with the same one stand for one hotel, and a desk
// with the other must not be able to read its cards.
const std::string SiteKey = "6f1c2a9e4b7d03e8a5c6f90b12d34e5f708192a3b4c5d6e7f8091a2b3c4d5e6f";
const std::string OtherSiteKey = "0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e";

struct TValues {
    std::string CardNo, Password, ExpireDate, GuestName;
};

// The lengths matter as well as the texts: MemberSlotBytes counts 5, 7, 10 and 6 bytes for these
// four values, the name being 6 bytes in GBK. Changing a value here means changing that sum too.
const TValues Member{"M0042", "Pw-7731", "2028-12-31", "王晓明"};

std::string Escaped(const std::string& text) {
    std::string out;
    // One pass over the input, so the "&" of an entity just added is not escaped again: "x&y<z>"
    // becomes "x&amp;y&lt;z&gt;". Quotes are left alone, as the values only go into element text,
    // never into an attribute.
    for (char c : text)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

// Without a channel the Channel element is left out altogether rather than sent empty; that is the
// hotel card case. The tests pass "11" for an alliance card.
std::string WriteRequest(const TValues& v, const std::string& channel = "") {
    return "<Request type=\"WriteMemberCard\"><RequestID>1</RequestID><CardNo>" +
           Escaped(v.CardNo) + "</CardNo><Password>" + Escaped(v.Password) +
           "</Password><ExpireDate>" + Escaped(v.ExpireDate) + "</ExpireDate><GuestName>" +
           Escaped(v.GuestName) + "</GuestName>" +
           (channel.empty() ? "" : "<Channel>" + channel + "</Channel>") + "</Request>";
}

// Option 1 asks for the password along with the other values, option 0 leaves it out of the
// answer. The channel follows the same rule as in WriteRequest: empty means no element.
std::string ReadRequest(int option = 1, const std::string& channel = "") {
    return "<Request type=\"ReadMemberCard\"><A/><B>" + std::to_string(option) + "</B>" +
           (channel.empty() ? "" : "<C>" + channel + "</C>") + "</Request>";
}

// Builds the exact bytes of an answer, to be compared as a whole. The values are put in unescaped,
// so a caller with "&" or "<" in a value has to pass the escaped form. The s suffix on the last
// literal keeps its closing NUL in the string; as a plain C string it would end before the NUL and
// no comparison would match.
std::string Response(const std::string& code, const std::string& message, const std::string& cardNo,
                     const std::string& expire = "", const std::string& name = "",
                     const std::string& password = "") {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + code +
           "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
           "</CardNo><ExpireDate>" + expire + "</ExpireDate><GuestName>" + name +
           "</GuestName><Score></Score><Password>" + password + "</Password></DoorResponse>\0"s;
}
std::string WriteOk(const TValues& v) { return Response("200", "写卡成功", v.CardNo); }
// A failed write still names the card number of the request, whereas a failed read has every value
// empty.
std::string WriteFailed(const TValues& v) { return Response("500", "写卡失败", v.CardNo); }
std::string ReadOk(const TValues& v, bool withPassword = true) {
    return Response("200", "读卡成功", v.CardNo, v.ExpireDate, v.GuestName,
                    withPassword ? v.Password : "");
}
const std::string ReadFailed = Response("500", "读卡失败", "");

// One front desk: the server with the driver and its MemberPcsc.ini (mode 0600).
class TDesk {
public:
    // The order of the steps matters. The driver, its ini file and the file's mode must be in
    // place before Start, because the driver checks them as it starts. The socket variable is set
    // in this test process and inherited by the server, so each desk keeps the path that was
    // current when it was started, even if a later desk sets another one.
    TDesk(const std::string& pcscSocket, const std::string& siteKey, int waitSeconds = 5)
        : server_(Options()) {
        fs::copy_file(BinFile("libMemberPcsc.so"), server_.Folder() / "libMemberPcsc.so");
        const fs::path ini = server_.Folder() / "MemberPcsc.ini";
        server_.WriteFile("MemberPcsc.ini", "[Reader]\nWaitSeconds=" + std::to_string(waitSeconds) +
                                                "\n[Card]\nSiteKey=" + siteKey + "\n");
        // With the group's read bit set the driver refuses to start, which
        // RefusesToStartWithoutAUsableSiteKey checks, so the mode is narrowed to the owner here.
        fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write);
        ::setenv("PCSCLITE_CSOCK_NAME", pcscSocket.c_str(), 1);
        started_ = server_.Start(
            {"--mode", "member", "--driver", (server_.Folder() / "libMemberPcsc.so").string()});
    }
    // Adds the server's description to a copy of the stored result, so that a failed start
    // explains itself in the test output.
    testing::AssertionResult Started() const {
        testing::AssertionResult result = started_;
        return result << server_.Describe();
    }
    std::string Send(const std::string& request) {
        return ExchangeRequest(server_.Port(), request).bytes;
    }
    std::string DriverLog() const { return ReadFileBytes(server_.Folder() / "MemberPcsc.log"); }
    std::string DailyLog() const { return server_.LogBytes(); }
    const TServerProcess& Server() const { return server_; }

private:
    // Static, because it runs in the initialiser of server_, before the other member exists.
    static TServerProcess::TOptions Options() {
        TServerProcess::TOptions options;
        options.portKey = "MemberPortNo";
        return options;
    }
    TServerProcess server_;
    // AssertionResult has no default constructor, so it needs a value until the constructor body
    // stores the outcome of Start.
    testing::AssertionResult started_ = testing::AssertionFailure();
};

// Lower-case digits, as in the rig's memory dumps, so the result can be searched for in them.
std::string HexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The loop variable has to be unsigned: with a signed char, a byte such as 0xCD would be
    // negative and its shift would index before the start of the digits.
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

// The GBK bytes of 王晓明 as they would stand on a card in clear.
const std::string GuestNameGbk = "\xCD\xF5\xCF\xFE\xC3\xF7";

struct TKind {
    std::string Kind;
    std::string Uid;
};

// GoogleTest finds this by the argument's type and prints the kind as the test parameter instead
// of a dump of the object's bytes.
void PrintTo(const TKind& kind, std::ostream* out) { *out << kind.Kind; }

class MemberPcscTest : public testing::Test {
protected:
    // A rig that cannot start skips the test instead of failing it; after a skip in SetUp
    // GoogleTest does not run the test body.
    void SetUp() override {
        const std::string problem = rig_.Start();
        if (!problem.empty()) GTEST_SKIP() << problem;
    }
    // ASSERT_ macros need a function returning void, so a failed start is only recorded here and
    // the desk is returned all the same. That is why callers follow up with
    // ASSERT_FALSE(HasFailure()) before they send anything.
    std::unique_ptr<TDesk> Desk(const std::string& siteKey = SiteKey, int waitSeconds = 5) {
        auto desk = std::make_unique<TDesk>(rig_.SocketPath(), siteKey, waitSeconds);
        EXPECT_TRUE(desk->Started());
        return desk;
    }
    // GoogleTest makes a new fixture object for each test, so no card or pcscd state passes from
    // one test to the next.
    TVirtualCardRig rig_;
};

// ---- Every card kind: written blank, read back byte for byte, sealed to this hotel ----

class MemberPcscCardKindTest : public MemberPcscTest, public testing::WithParamInterface<TKind> {};

TEST_P(MemberPcscCardKindTest, BlankCardWrittenAndReadBackOnlyByThisHotel) {
    rig_.NewCard("card", GetParam().Kind, GetParam().Uid);
    auto desk = Desk();
    // Three server processes share the one reader. The second has the same site key and shows that
    // a card is not tied to the desk that wrote it; the third has another key.
    auto secondDesk = Desk();
    auto otherHotel = Desk(OtherSiteKey);
    ASSERT_FALSE(HasFailure());

    EXPECT_EQ(desk->Send(WriteRequest(Member)), WriteOk(Member)) << desk->DriverLog();
    EXPECT_EQ(desk->Send(ReadRequest(1)), ReadOk(Member)) << desk->DriverLog();
    EXPECT_EQ(desk->Send(ReadRequest(0)), ReadOk(Member, false));
    EXPECT_EQ(secondDesk->Send(ReadRequest(1)), ReadOk(Member)) << secondDesk->DriverLog();
    EXPECT_EQ(otherHotel->Send(ReadRequest(1)), ReadFailed);
    // The card is good, but it was sealed without a channel. The channel is part of what the seal
    // covers, so asking for channel 11 does not open it.
    EXPECT_EQ(desk->Send(ReadRequest(1, "11")), ReadFailed);

    // Rewritten twice: each slot in turn holds the newest values.
    const TValues renewed{"M0043", "x&y<z>", "2030-01-31", "李娜"};
    const TValues again{"M0044", "8866", "2031-06-30", "张伟 Zhang"};
    EXPECT_EQ(desk->Send(WriteRequest(renewed)), WriteOk(renewed)) << desk->DriverLog();
    // Spelled out rather than built with ReadOk, because the password "x&y<z>" comes back escaped
    // and ReadOk would insert it raw.
    EXPECT_EQ(secondDesk->Send(ReadRequest(1)),
              Response("200", "读卡成功", "M0043", "2030-01-31", "李娜", "x&amp;y&lt;z&gt;"));
    EXPECT_EQ(secondDesk->Send(WriteRequest(again)), WriteOk(again)) << secondDesk->DriverLog();
    EXPECT_EQ(desk->Send(ReadRequest(1)), ReadOk(again));

    // Written as an alliance card, it is no hotel card any more (nor does an older hotel
    // slot come back).
    const TValues alliance{"A77", "4321", "2029-02-28", "张三"};
    // This write must also put an end to the hotel values in the other slot. If they stayed valid,
    // the hotel read two lines below would bring back M0044 or an older card.
    EXPECT_EQ(desk->Send(WriteRequest(alliance, "11")), WriteOk(alliance));
    EXPECT_EQ(desk->Send(ReadRequest(1, "11")), ReadOk(alliance));
    EXPECT_EQ(desk->Send(ReadRequest(1)), ReadFailed);

    // No secret in clear: not on the card, not in the driver's log, not in the daily log.
    const std::string memory = rig_.Dump("card");
    // The dump is hex text, so each secret is converted before the search. The list mixes values
    // from different writes, so that remains of earlier ones are looked for as well as the latest.
    for (const std::string& secret :
         {Member.Password, renewed.CardNo, again.Password, GuestNameGbk})
        EXPECT_EQ(memory.find(HexOf(secret)), std::string::npos) << secret;
    // Reads, writes and failures have gone through these logs by now, so the passwords are looked
    // for after both successful and refused requests.
    for (const TDesk* d : {desk.get(), secondDesk.get(), otherHotel.get()})
        for (const std::string& password : {Member.Password, again.Password, alliance.Password}) {
            EXPECT_EQ(d->DriverLog().find(password), std::string::npos) << d->DriverLog();
            EXPECT_EQ(d->DailyLog().find(password), std::string::npos) << d->DailyLog();
        }
    // The two families fail at different points. A Classic card does not accept the other hotel's
    // keys, so its data is never reached; an NTAG card is read and then fails at the seal. The
    // rfind call with position 0 tests whether the kind starts with "classic".
    EXPECT_NE(otherHotel->DriverLog().find(GetParam().Kind.rfind("classic", 0) == 0 ? "foreign keys"
                                                                                    : "seal"),
              std::string::npos)
        << otherHotel->DriverLog();
}

INSTANTIATE_TEST_SUITE_P(Kinds, MemberPcscCardKindTest,
                         testing::Values(TKind{"classic1k", "04a1b2c3"},
                                         TKind{"classic4k", "7e11d2a0"},
                                         TKind{"ntag213", "04518a12cd3f80"},
                                         TKind{"ntag215", "04d2e1aa4b5c81"},
                                         TKind{"ntag216", "04c0ffee112282"}),
                         [](const auto& info) { return info.param.Kind; });

// ---- A write cut short at every step reads as the old values or the new, never a mix ----

class MemberPcscTornWriteTest : public MemberPcscTest, public testing::WithParamInterface<TKind> {};

TEST_P(MemberPcscTornWriteTest, CardTakenAwayAfterEachStepOfAWrite) {
    rig_.NewCard("card", GetParam().Kind, GetParam().Uid);
    // The short wait lets a request that finds no card give up after 2 seconds, which matters as
    // the loop below sends two requests or more for many cuts.
    auto desk = Desk(SiteKey, 2);
    ASSERT_FALSE(HasFailure());
    TValues old{"M1000", "pw", "2027-01-01", "老"};
    ASSERT_EQ(desk->Send(WriteRequest(old)), WriteOk(old)) << desk->DriverLog();
    // The first write is left out of the count because it met a blank card. The probe is a
    // rewrite, like the writes cut below, so its APDUs give the number of places to cut.
    const int before = rig_.Apdus();
    const TValues probe{"M1001", "pw", "2027-01-02", "新"};
    ASSERT_EQ(desk->Send(WriteRequest(probe)), WriteOk(probe));
    const int steps = rig_.Apdus() - before;
    // Guards against a loop that proves nothing: with a count of 0 the cuts would be skipped and
    // the test would still pass.
    ASSERT_GT(steps, 3);
    old = probe;

    for (int cut = 0; cut < steps; ++cut) {
        SCOPED_TRACE("card taken away before APDU " + std::to_string(cut + 1) + " of " +
                     std::to_string(steps));
        // Card number and password carry the cut's number, so the values of two rounds cannot be
        // mistaken for each other: cut 5 writes M2005 with pw5.
        const TValues next{"M" + std::to_string(2000 + cut), "pw" + std::to_string(cut),
                           "2027-02-01", "新"};
        // Set right before the write it is meant for. "cut 0" takes the card away before the first
        // APDU and "cut 3" after three have gone through; the last round stops just short of the
        // final one.
        rig_.Control("cut " + std::to_string(cut));
        const std::string written = desk->Send(WriteRequest(next));
        // The answer is a failure at every cut, even if the new values did reach the card, since
        // the driver could not finish its work on it.
        EXPECT_EQ(written, WriteFailed(next)) << desk->DriverLog();
        rig_.Insert("card");
        const std::string read = desk->Send(ReadRequest(1));
        EXPECT_TRUE(read == ReadOk(old) || read == ReadOk(next)) << read << desk->DriverLog();
        // Follows what the card really holds. If the new values had already taken effect, the next
        // round has to accept them as the old ones; without this line it would expect values that
        // are gone.
        if (read == ReadOk(next)) old = next;
    }
    // After all the broken writes the card must still take a whole one.
    const TValues last{"M3000", "pw", "2027-03-01", "完"};
    EXPECT_EQ(desk->Send(WriteRequest(last)), WriteOk(last));
    EXPECT_EQ(desk->Send(ReadRequest(1)), ReadOk(last));
    EXPECT_NE(desk->DriverLog().find("taken away"), std::string::npos);
}

// A blank card taken away while it gets its keys reads as nothing and is written later.
TEST_P(MemberPcscTornWriteTest, BlankCardTakenAwayWhileWritten) {
    auto desk = Desk(SiteKey, 2);
    ASSERT_FALSE(HasFailure());
    rig_.NewCard("whole", GetParam().Kind, GetParam().Uid);
    // Here the count is taken on a blank card, since that is what gets cut below; on a Classic
    // card it includes the writing of the keys.
    const int before = rig_.Apdus();
    ASSERT_EQ(desk->Send(WriteRequest(Member)), WriteOk(Member));
    const int steps = rig_.Apdus() - before;
    // Tries every fourth place only: cuts 0, 4, 8 and so on below the count.
    for (int cut = 0; cut < steps; cut += 4) {
        SCOPED_TRACE("blank card taken away before APDU " + std::to_string(cut + 1) + " of " +
                     std::to_string(steps));
        const std::string name = "blank" + std::to_string(cut);
        // The UID is the same each round, but the name is new, so each round starts from a blank
        // card and Insert can bring back that very one.
        rig_.NewCard(name, GetParam().Kind, GetParam().Uid);
        rig_.Control("cut " + std::to_string(cut));
        EXPECT_EQ(desk->Send(WriteRequest(Member)), WriteFailed(Member));
        rig_.Insert(name);
        EXPECT_EQ(desk->Send(ReadRequest(1)), ReadFailed);
        // The retry meets a card that may be half prepared, for instance with the hotel's keys in
        // some sectors only, and has to finish it rather than refuse it.
        EXPECT_EQ(desk->Send(WriteRequest(Member)), WriteOk(Member)) << desk->DriverLog();
        EXPECT_EQ(desk->Send(ReadRequest(1)), ReadOk(Member));
        EXPECT_EQ(rig_.Control("blocked " + name), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MemberPcscTornWriteTest,
                         testing::Values(TKind{"classic1k", "04a1b2c3"},
                                         TKind{"ntag213", "04518a12cd3f80"}),
                         [](const auto& info) { return info.param.Kind; });

// ---- Cards that were copied, edited or written by someone else read as failures ----

struct TTamper {
    // More than a label: ReadsAsFailure compares the name to decide whether a second card must be
    // prepared, so renaming that case means changing the test body too.
    std::string Name;
    TKind Card;
    // Changes the card "card" (written with Member) through the rig; returns the byte
    // indexes to flip one at a time, or none.
    std::function<std::vector<int>(TVirtualCardRig&)> Change;
};
void PrintTo(const TTamper& tamper, std::ostream* out) { *out << tamper.Name; }

// The bytes of slot 0 with Member on it: 34 bytes of seal and 4 length bytes around the texts.
constexpr int MemberSlotBytes = 34 + 4 + 5 + 7 + 10 + 6;

// Starts at block 4, the first of sector 1, and leaves out every fourth block, which is a sector
// trailer. For the 66 bytes that gives blocks 4 to 6 (48 bytes), block 8 (16) and the first two
// bytes of block 9, so the last index is 145.
std::vector<int> SlotBytesOfClassic(TVirtualCardRig&) {
    std::vector<int> indexes;
    for (int block = 4; static_cast<int>(indexes.size()) < MemberSlotBytes; ++block)
        if (block % 4 != 3)
            for (int i = 0; i < 16 && static_cast<int>(indexes.size()) < MemberSlotBytes; ++i)
                indexes.push_back(block * 16 + i);
    return indexes;
}

std::vector<int> SlotBytesOfNtag(TVirtualCardRig&) {
    std::vector<int> indexes;
    // NTAG pages have 4 bytes and user memory starts at page 4, hence byte 16. There are no
    // trailers to step over, so the indexes run from 16 to 81 without a gap.
    for (int i = 0; i < MemberSlotBytes; ++i) indexes.push_back(16 + i);
    return indexes;
}

// The written card's data copied onto another card of this hotel with another UID.
std::function<std::vector<int>(TVirtualCardRig&)> CopiedOnto(const TKind& other) {
    // Captures by value: the lambda is kept in the test parameter and runs long after the
    // reference passed in has ended.
    return [other](TVirtualCardRig& rig) {
        rig.Control("new copy " + other.Kind + " " + other.Uid);
        rig.Control("copydata card copy");
        rig.Insert("copy");
        return std::vector<int>{};
    };
}

class MemberPcscTamperTest : public MemberPcscTest, public testing::WithParamInterface<TTamper> {};

TEST_P(MemberPcscTamperTest, ReadsAsFailure) {
    const TTamper& tamper = GetParam();
    auto desk = Desk();
    ASSERT_FALSE(HasFailure());
    rig_.NewCard("card", tamper.Card.Kind, tamper.Card.Uid);
    if (tamper.Name == "classic_copied_to_another_uid") {
        // The copy is a card this hotel wrote before (its trailers hold its own keys).
        rig_.NewCard("copy", tamper.Card.Kind, "0badcafe");
        // This goes to the card named "copy", as NewCard also lays the new card on the reader. The
        // original has to be inserted again before Member is written.
        ASSERT_EQ(desk->Send(WriteRequest(TValues{"X1", "", "", ""})),
                  WriteOk(TValues{"X1", "", "", ""}));
        rig_.Insert("card");
    }
    ASSERT_EQ(desk->Send(WriteRequest(Member)), WriteOk(Member)) << desk->DriverLog();

    const std::vector<int> flips = tamper.Change(rig_);
    // An empty list means the change is complete and the whole card must be refused. It is read
    // twice, so that a first refusal cannot make way for a success on the next try.
    if (flips.empty()) {
        EXPECT_EQ(desk->Send(ReadRequest(1)), ReadFailed);
        EXPECT_EQ(desk->Send(ReadRequest(1)), ReadFailed);
        return;
    }
    // Flipping the same byte a second time restores it, so each round tests a single changed byte.
    // Member is the only thing written to this card, so no older slot can answer in its place.
    for (int index : flips) {
        SCOPED_TRACE("byte " + std::to_string(index) + " changed");
        rig_.Control("flip card " + std::to_string(index));
        EXPECT_EQ(desk->Send(ReadRequest(1)), ReadFailed);
        rig_.Control("flip card " + std::to_string(index));
    }
    // Shows that the flips really were undone, and so that each failure above came from its own
    // byte and not from damage left by an earlier round.
    EXPECT_EQ(desk->Send(ReadRequest(1)), ReadOk(Member));
}

INSTANTIATE_TEST_SUITE_P(
    Tampering, MemberPcscTamperTest,
    testing::Values(TTamper{"ntag_copied_to_another_uid",
                            {"ntag215", "04d2e1aa4b5c81"},
                            CopiedOnto({"ntag215", "04aaaaaa4b5c81"})},
                    TTamper{"classic_copied_to_another_uid",
                            {"classic1k", "04a1b2c3"},
                            [](TVirtualCardRig& rig) {
                                // Unlike CopiedOnto this makes no new card: "copy" was already
                                // written by the desk, and a fresh one would lack the keys that
                                // let the driver get as far as the seal.
                                rig.Control("copydata card copy");
                                rig.Insert("copy");
                                return std::vector<int>{};
                            }},
                    TTamper{"classic_byte_changed", {"classic1k", "04a1b2c3"}, &SlotBytesOfClassic},
                    TTamper{"ntag_byte_changed", {"ntag213", "04518a12cd3f80"}, &SlotBytesOfNtag}),
    [](const auto& info) { return info.param.Name; });

// ---- A Classic card with keys of someone else is refused, and left as it was ----

TEST_F(MemberPcscTest, ClassicCardWithForeignKeysIsRefused) {
    // Made through Control and inserted only later, so the foreign trailer is in place before the
    // reader sees the card.
    rig_.Control("new card classic1k 04a1b2c3");
    const std::string foreign =
        "a0a1a2a3a4a5"
        "ff078069"
        "b0b1b2b3b4b5";
    // A trailer is 16 bytes: key A, four access bytes, key B. Sector 5 is used so that sectors
    // with ordinary keys come before it.
    rig_.Control("settrailer card 5 " + foreign);
    rig_.Insert("card");
    auto desk = Desk();
    ASSERT_FALSE(HasFailure());
    const std::string memory = rig_.Dump("card");
    EXPECT_EQ(desk->Send(WriteRequest(Member)), WriteFailed(Member));
    EXPECT_EQ(desk->Send(ReadRequest(1)), ReadFailed);
    // The dump must be equal in full. A driver that set its keys sector by sector until it met the
    // foreign one would have changed the sectors before it, and this is where it would show.
    EXPECT_EQ(rig_.Dump("card"), memory);
    EXPECT_NE(desk->DriverLog().find("foreign keys (sector 5)"), std::string::npos)
        << desk->DriverLog();
}

// ---- The sector trailers the driver writes: data with the card's key B only ----

TEST_F(MemberPcscTest, WrittenClassicSectorsOpenOnlyToTheCardsKeyB) {
    rig_.NewCard("card", "classic1k", "04a1b2c3");
    auto desk = Desk();
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(desk->Send(WriteRequest(Member)), WriteOk(Member));
    EXPECT_EQ(rig_.Control("blocked card"), "");
    const std::string memory = rig_.Dump("card");
    for (int sector = 0; sector < 16; ++sector) {
        SCOPED_TRACE("sector " + std::to_string(sector));
        // A block is 32 digits in the dump and the trailer is the fourth block of its sector: for
        // sector 1 that is block 7, at digit 224.
        const std::string trailer =
            memory.substr(static_cast<std::size_t>((sector * 4 + 3) * 32), 32);
        // Sector 0 stays as it was delivered and still opens with the all-F key. In the other
        // sectors that key is no longer accepted, which the reader reports as 6300.
        EXPECT_EQ(rig_.Control("probe card " + std::to_string(sector) + " ffffffffffff A read"),
                  sector == 0 ? "9000" : "6300");
        if (sector == 0) {
            EXPECT_EQ(trailer, "ffffffffffffff078069ffffffffffff");
            continue;
        }
        EXPECT_EQ(trailer.substr(12, 8), "0f00ff69");
        // In the 32 digits, key A takes 0 to 11, the access bytes 12 to 19 and key B 20 to 31.
        const std::string keyA = trailer.substr(0, 12), keyB = trailer.substr(20, 12);
        EXPECT_NE(keyA, keyB);
        // 6982 and not 6300: key A itself is accepted, but the access bytes give it no right to
        // the data.
        EXPECT_EQ(rig_.Control("probe card " + std::to_string(sector) + " " + keyA + " A read"),
                  "6982");
        EXPECT_EQ(rig_.Control("probe card " + std::to_string(sector) + " " + keyA + " A write"),
                  "6982");
        EXPECT_EQ(rig_.Control("probe card " + std::to_string(sector) + " " + keyB + " B read"),
                  "9000");
        EXPECT_EQ(rig_.Control("probe card " + std::to_string(sector) + " " + keyB + " B write"),
                  "9000");
    }
    // Other cards get other keys.
    rig_.NewCard("second", "classic1k", "04a1b2c4");
    // The UID differs from the first card's in its last digit only. Sector 7 stands for the rest:
    // its trailer is block 31, at digit 992.
    ASSERT_EQ(desk->Send(WriteRequest(Member)), WriteOk(Member)) << desk->DriverLog();
    EXPECT_NE(rig_.Dump("second").substr((7 * 4 + 3) * 32, 32),
              memory.substr((7 * 4 + 3) * 32, 32));
}

// ---- Readers, cards and waits ----

TEST_F(MemberPcscTest, NoCardWithinTheWaitThenTwoCardsOneAfterTheOther) {
    auto desk = Desk(SiteKey, 3);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(desk->Send(WriteRequest(Member)), WriteFailed(Member));
    EXPECT_EQ(desk->Send(ReadRequest(1)), ReadFailed);
    EXPECT_NE(desk->DriverLog().find("no card on the reader within the wait"), std::string::npos)
        << desk->DriverLog();

    const TValues first{"M0001", "1111", "2027-01-01", "甲"},
        second{"M0002", "2222", "2028-02-02", "乙"};
    rig_.NewCard("first", "classic1k", "11223344");
    EXPECT_EQ(desk->Send(WriteRequest(first)), WriteOk(first));
    rig_.Remove();
    rig_.NewCard("second", "ntag215", "04112233445566");
    EXPECT_EQ(desk->Send(WriteRequest(second)), WriteOk(second)) << desk->DriverLog();
    EXPECT_EQ(desk->Send(ReadRequest(1)), ReadOk(second));
    rig_.Remove();
    // A card that is removed keeps its memory in the rig under its name, so this is the same card
    // written above, and it must give its own values and not those of the second.
    rig_.Insert("first");
    EXPECT_EQ(desk->Send(ReadRequest(1)), ReadOk(first));
}

TEST_F(MemberPcscTest, CardOfAnUnknownKindAndValuesTooLong) {
    auto desk = Desk(SiteKey, 2);
    ASSERT_FALSE(HasFailure());
    rig_.NewCard("other", "other", "08123456");
    EXPECT_EQ(desk->Send(WriteRequest(Member)), WriteFailed(Member));
    EXPECT_EQ(desk->Send(ReadRequest(1)), ReadFailed);
    EXPECT_NE(desk->DriverLog().find("a card of an unknown kind"), std::string::npos)
        << desk->DriverLog();

    // Each pair differs at the limit: the first values must go on the card, the second must be
    // refused.
    struct TTooLong {
        TKind Card;
        TValues Fits, TooLong;
    };
    // Worked out for the first two: 2 + 1 + 10 + 21 letters and 4 length bytes make 38, and 2 + 1
    // + 10 + 238 and 4 make 255; one more letter is too many in both. On the NTAG216 the 256
    // letters of the name alone are past 255.
    const std::vector<TTooLong> cases = {
        // NTAG213: 38 bytes with the 4 length bytes.
        {{"ntag213", "04518a12cd3f80"},
         {"M1", "p", "2027-01-01", std::string(21, 'n')},
         {"M1", "p", "2027-01-01", std::string(22, 'n')}},
        // Classic: 255 bytes.
        {{"classic1k", "04a1b2c3"},
         {"M1", "p", "2027-01-01", std::string(238, 'n')},
         {"M1", "p", "2027-01-01", std::string(239, 'n')}},
        {{"ntag216", "04c0ffee112282"},
         {"M1", "p", "2027-01-01", "短"},
         {"M1", "p", "2027-01-01", std::string(256, 'n')}},
    };
    for (const TTooLong& c : cases) {
        SCOPED_TRACE(c.Card.Kind);
        rig_.Remove();
        rig_.NewCard(c.Card.Kind, c.Card.Kind, c.Card.Uid);
        EXPECT_EQ(desk->Send(WriteRequest(c.Fits)), WriteOk(c.Fits)) << desk->DriverLog();
        const std::string memory = rig_.Dump(c.Card.Kind);
        EXPECT_EQ(desk->Send(WriteRequest(c.TooLong)), WriteFailed(c.TooLong));
        // The length has to be checked before anything is written, so a refused write leaves every
        // byte as it was and the earlier values can still be read.
        EXPECT_EQ(rig_.Dump(c.Card.Kind), memory);
        EXPECT_EQ(desk->Send(ReadRequest(1)), ReadOk(c.Fits));
    }
    EXPECT_NE(desk->DriverLog().find("too long"), std::string::npos);
}

TEST_F(MemberPcscTest, NoPcscdAndAReaderThatAppearsWhileWaiting) {
    // The rig is up, but this desk looks for a pcscd elsewhere.
    TDesk lonely(rig_.AbsentSocketPath(), SiteKey, 1);
    // The server starts without a pcscd; only the requests fail.
    ASSERT_TRUE(lonely.Started());
    EXPECT_EQ(lonely.Send(WriteRequest(Member)), WriteFailed(Member));
    EXPECT_EQ(lonely.Send(ReadRequest(1)), ReadFailed);
    EXPECT_NE(lonely.DriverLog().find("pcscd does not answer"), std::string::npos)
        << lonely.DriverLog();

    // A second rig whose pcscd starts while the desk waits for it.
    if (!rig_.Private()) GTEST_SKIP() << "a second pcscd needs a private one";
    TVirtualCardRig later;
    // Taken before Start, because the desk must be given the path while nothing listens there yet.
    const std::string expected = later.SocketPath();
    // The wait is long enough for the second rig to start and get its card while the one request
    // is pending.
    TDesk waiting(expected, SiteKey, 60);
    ASSERT_TRUE(waiting.Started());
    // Send blocks until the driver answers, so it needs a thread of its own while this one starts
    // the rig. The future is declared after the desk and so is destroyed first; its destructor
    // waits for the thread, which keeps the captured reference valid on the early returns below,
    // at the price of waiting for the request to end.
    auto answer =
        std::async(std::launch::async, [&] { return waiting.Send(WriteRequest(Member)); });
    ASSERT_TRUE(waiting.Server().Running());
    const std::string problem = later.Start();
    if (!problem.empty()) GTEST_SKIP() << problem;
    // With another path the desk would wait at a socket that never appears, so the test is skipped
    // rather than failed.
    if (later.SocketPath() != expected)
        GTEST_SKIP() << "a plain pcscd listens elsewhere: " << later.SocketPath();
    later.NewCard("late", "ntag216", "04c0ffee112282");
    EXPECT_EQ(answer.get(), WriteOk(Member)) << waiting.DriverLog();
    EXPECT_EQ(waiting.Send(ReadRequest(1)), ReadOk(Member));
}

// ---- The driver does not start without a usable site key ----

TEST(MemberPcscStartTest, RefusesToStartWithoutAUsableSiteKey) {
    struct TCase {
        std::string Name;
        // No value means that no ini file is written at all, which is a different case from a file
        // without the key.
        std::optional<std::string> Ini;
        fs::perms Permissions;
        std::string Message;
    };
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    const std::vector<TCase> cases = {
        {"no file", std::nullopt, ownerOnly, "MemberPcsc.ini is missing"},
        {"no key", "[Reader]\nWaitSeconds=3\n", ownerOnly, "has no [Card] SiteKey="},
        {"short key", "[Card]\nSiteKey=" + SiteKey.substr(2) + "\n", ownerOnly, "no usable key"},
        {"not hex", "[Card]\nSiteKey=" + SiteKey.substr(1) + "g\n", ownerOnly, "no usable key"},
        {"zeros", "[Card]\nSiteKey=" + std::string(64, '0') + "\n", ownerOnly, "no usable key"},
        {"others may read", "[Card]\nSiteKey=" + SiteKey + "\n", ownerOnly | fs::perms::group_read,
         "may be read by others"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TServerProcess::TOptions options;
        options.portKey = "MemberPortNo";
        TServerProcess server(options);
        fs::copy_file(BinFile("libMemberPcsc.so"), server.Folder() / "libMemberPcsc.so");
        if (c.Ini) {
            server.WriteFile("MemberPcsc.ini", *c.Ini);
            fs::permissions(server.Folder() / "MemberPcsc.ini", c.Permissions);
        }
        ::setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/pcscd.comm", 1);
        EXPECT_FALSE(server.Start(
            {"--mode", "member", "--driver", (server.Folder() / "libMemberPcsc.so").string()}));
        // The message is looked for in both output streams and the log together, so the test does
        // not depend on which of them carries it.
        const std::string output = server.Stdout() + server.Stderr() + server.LogBytes();
        EXPECT_NE(output.find(c.Message), std::string::npos) << output;
        // These 40 digits occur in every case built from SiteKey: the short key starts with them,
        // and the one ending in "g" and the whole one contain them. A refused key must not be
        // shown either.
        EXPECT_EQ(output.find(SiteKey.substr(2, 40)), std::string::npos) << output;
    }
}

}  // namespace

// ---- --check reports pcscd, the readers, a card on them and the site key's state ----

TEST_F(MemberPcscTest, CheckReportsPcscdReadersCardAndSiteKey) {
    rig_.NewCard("card", "ntag215", "04d2e1aa4b5c81");
    // Waits until the card has been noticed, so that the expected card line does not depend on how
    // fast pcscd is.
    ASSERT_TRUE(rig_.WaitUntilSeen());
    struct TCase {
        std::string Name;
        bool WithKey;
        bool WithPcscd;
        std::vector<std::string> Lines;
    };
    const std::vector<TCase> cases = {
        {"ready",
         true,
         true,
         {"  ok       the site key in MemberPcsc.ini is set (readable by its owner only)\n",
          "  ok       pcscd answers; readers: \"Virtual PCD 00 00\"",
          "  ok       a card on \"Virtual PCD 00 00\": NTAG215, UID 04D2E1AA4B5C81\n",
          "Nothing stands in the way of a start."}},
        {"no key, no pcscd",
         false,
         false,
         {"  PROBLEM  MemberPcsc.ini is missing next to the program",
          "  PROBLEM  pcscd does not answer: "}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TServerProcess::TOptions options;
        options.portKey = "MemberPortNo";
        TServerProcess server(options);
        fs::copy_file(BinFile("libMemberPcsc.so"), server.Folder() / "libMemberPcsc.so");
        if (c.WithKey) {
            server.WriteFile("MemberPcsc.ini", "[Card]\nSiteKey=" + SiteKey + "\n");
            fs::permissions(server.Folder() / "MemberPcsc.ini",
                            fs::perms::owner_read | fs::perms::owner_write);
        }
        ::setenv("PCSCLITE_CSOCK_NAME",
                 (c.WithPcscd ? rig_.SocketPath() : rig_.AbsentSocketPath()).c_str(), 1);
        ASSERT_TRUE(server.Start({"--check", "--mode", "member", "--driver",
                                  (server.Folder() / "libMemberPcsc.so").string()},
                                 false));
        // The check ends by itself, and its output is complete only after the exit.
        ASSERT_TRUE(server.WaitForExit().has_value());
        const std::string output = server.Stdout();
        for (const std::string& line : c.Lines)
            EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
        EXPECT_EQ(output.find(SiteKey.substr(0, 16)), std::string::npos);
        // A check only reports; it must not leave a driver log behind in the folder.
        EXPECT_FALSE(fs::exists(server.Folder() / "MemberPcsc.log"));
    }
}
