// The reader module back end of libVorsk.so against a simulated module on a pseudo-terminal:
// the library loaded by path as the programs load it (VorskReader.ini naming the port), and
// the port discovery of TModuleReader over ports of the test's own.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CodePageUnit.h"
#include "ModuleReaderUnit.h"
#include "PortraitUnit.h"
#include "SimulatedModule.h"
#include "TempFolder.h"
#include "Vorsk.h"

namespace {

namespace fs = std::filesystem;
using vorsk::test::ModulePhoto;
using vorsk::test::ModuleTextRecord;
using vorsk::test::TModuleBehaviour;
using vorsk::test::TModuleCard;
using vorsk::test::TSimulatedModule;

// Runs card reads from a simulated module's reply through to the texts, result codes and files a
// caller gets. The library tests go through the C entry points in the order open, verify, read,
// close, while the decoder and port tests drive TModuleReader directly so that they can vary its
// settings and port patterns. The simulated module is the shared state: a test gives it a card or
// a behaviour, runs the reader, then may look at the commands the module recorded. Those records
// show which ports were asked and how often, which result codes alone cannot.
constexpr int32_t Success = VORSK_SUCCESS;

// The environment variable wins when it is set and not empty. Otherwise the folder comes from the
// link /proc/self/exe, so the library is looked for beside the test program whatever the current
// folder is.
fs::path BinFolder() {
    if (const char* bin = std::getenv("VORSK_BIN_DIR"); bin != nullptr && *bin != '\0') return bin;
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// The base card that other cases copy and change. Its last field holds a word where the other
// dates hold eight digits, so the end date has to come through as text.
const TModuleCard LiSi = {u"李四",
                          u"1",
                          u"01",
                          u"19800101",
                          u"广东省广州市天河区体育西路一百二十三号金利来大厦东塔楼十八层一八零八室",
                          u"44010619800101123X",
                          u"广州市公安局天河分局",
                          u"20100101",
                          u"长期"};

// One copy of libVorsk.so in a temporary folder, in reader module mode: VORSK_SIM_INI names
// a VorskSim.ini that does not exist, and VorskReader.ini beside it names the port.
class ModuleLibraryTest : public ::testing::Test {
protected:
    // The variable and the ini file are in place before dlopen, so the library finds them whether
    // it looks at load time or at the first command. Each test loads its own copy from its own
    // folder, which keeps its ini file and the library's state apart from other tests. A failed
    // ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(module_.Ok());
        fs::copy_file(BinFolder() / "libVorsk.so", folder_.Path() / "libVorsk.so");
        setenv("VORSK_SIM_INI", folder_.File("VorskSim.ini").c_str(), 1);
        WriteBytes(folder_.File("VorskReader.ini"), "[Reader]\nPort=" + module_.PortPath() + "\n");
        handle_ = dlopen(folder_.File("libVorsk.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        command_ = reinterpret_cast<VorskUCommand1Fn>(dlsym(handle_, "UCommand1"));
        ASSERT_NE(command_, nullptr);
        pathBase_ = folder_.File("tt");
    }
    void TearDown() override {
        // The handle is still null when SetUp stopped before the library was loaded.
        if (handle_ != nullptr) dlclose(handle_);
        unsetenv("VORSK_SIM_INI");
        // Checked after every test of this fixture, so a fault the module noted fails the test
        // even when all result codes were as expected.
        EXPECT_EQ(module_.Faults(), std::vector<std::string>());
    }

    // The entry takes all four arguments by address. The first three point at this call's own
    // copies, which live only until it returns; the fourth is the caller's: the path base for a
    // read, fixed2_ for the other commands.
    int32_t Command(uint8_t command, int32_t arg2, void* arg4) {
        int32_t fixed1 = 8811;
        return command_(&command, &arg2, &fixed1, arg4);
    }
    int32_t Open() { return Command(VORSK_COMMAND_OPEN, 0, &fixed2_); }
    int32_t Verify() { return Command(VORSK_COMMAND_VERIFY, 1, &fixed2_); }
    int32_t Read() { return Command(VORSK_COMMAND_READ, 1, pathBase_.data()); }
    int32_t Close() { return Command(VORSK_COMMAND_CLOSE, 1, &fixed2_); }

    std::string Text(const char* function) {
        auto get = reinterpret_cast<VorskGetTextFn>(dlsym(handle_, function));
        char buffer[VORSK_TEXT_BUFFER_SIZE];
        // Filling the buffer with 'x' exposes a getter that writes nothing or leaves out the
        // terminator: the result then carries x's instead of looking empty or correct by luck.
        // strnlen keeps the search inside the buffer in that case.
        std::memset(buffer, 'x', sizeof buffer);
        get(buffer);
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    }

    TSimulatedModule module_;
    TTempFolder folder_{"vorsk-module"};
    void* handle_ = nullptr;
    VorskUCommand1Fn command_ = nullptr;
    std::string pathBase_;
    int32_t fixed2_ = 9986;
};

// Takes five cards through a whole session each on one loaded library, so a text or file left over
// from the card before would show up as a mismatch.
TEST_F(ModuleLibraryTest, CardsAreReadIntoTextsAndFiles) {
    struct TCase {
        TModuleCard card;
        const char *sex, *folk;
        std::u16string name;  // empty: as on the card
    };
    TModuleCard zhao = {u"赵钱孙李周吴郑王冯陈褚卫蒋沈韩",
                        u"2",
                        u"56",
                        u"20001231",
                        u"云南省",
                        u"530102200012311221",
                        u"昆明市公安局",
                        u"20200101",
                        u"20300101"};
    TModuleCard other = LiSi;
    other.Sex = u"9";
    other.Nation = u"97";
    TModuleCard foreign = LiSi;
    foreign.Sex = u"0";
    foreign.Nation = u"98";
    // Padding of NULs and blanks on both sides goes, as do control characters.
    TModuleCard padded = LiSi;
    // The explicit length 9 keeps the NULs inside the string; without it the text would end at the
    // first one. The blanks, the NULs and the \x01 between the two characters must all go, leaving
    // the two-character name expected below.
    padded.Name = std::u16string(u"  王\x01五\0\0 \0", 9);
    const TCase cases[] = {{LiSi, "男", "汉族", {}},
                           {zhao, "女", "基诺族", {}},
                           {other, "未说明", "其他族", {}},
                           {foreign, "未知", "外国血统族", {}},
                           {padded, "男", "汉族", u"王五"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.card.Name) + " " + WideToUtf8(c.card.Nation));
        module_.SetCard(c.card);
        ASSERT_EQ(Open(), Success);
        ASSERT_EQ(Verify(), Success);
        ASSERT_EQ(Read(), Success);
        EXPECT_EQ(Close(), Success);

        // The texts are fetched after Close, so they have to outlive the session. They are
        // compared in the code page, not in UTF-8 or UTF-16.
        EXPECT_EQ(Text("GetName"), ToCodePage(c.name.empty() ? c.card.Name : c.name));
        EXPECT_EQ(Text("GetSex"), Cp(c.sex));
        EXPECT_EQ(Text("GetFolk"), Cp(c.folk));
        EXPECT_EQ(Text("GetBirth"), ToCodePage(c.card.Birth));
        EXPECT_EQ(Text("GetAddr"), ToCodePage(c.card.Address));
        EXPECT_EQ(Text("GetIDNum"), ToCodePage(c.card.IdNumber));
        EXPECT_EQ(Text("GetDep"), ToCodePage(c.card.Issuer));
        EXPECT_EQ(Text("GetBegin"), ToCodePage(c.card.ValidFrom));
        EXPECT_EQ(Text("GetEnd"), ToCodePage(c.card.ValidTo));

        // The .txt file holds the record as the module sent it, so the padded name keeps its
        // padding here although GetName drops it. The picture is the placeholder because the ini
        // file names no decoder.
        EXPECT_EQ(ReadBytes(pathBase_ + ".txt"), ModuleTextRecord(c.card));
        EXPECT_EQ(ReadBytes(pathBase_ + ".wlt"), ModulePhoto());
        EXPECT_EQ(ReadBytes(pathBase_ + ".bmp"), PlaceholderPhoto());
    }
    // Guards the test data: shortening the address in LiSi would quietly weaken the long-text
    // case.
    EXPECT_EQ(LiSi.Address.size(), 35u);
    EXPECT_EQ(Text("GetEnd"), Cp("长期"));
    // Each open asks for the status and sets the radio frame once; then find, select, read.
    std::vector<std::string> oneRead = {"11FF", "61FF", "2001", "2002", "3001"};
    std::vector<std::string> commands = module_.Commands();
    // Five cards at five commands give 25, so a repeated or additional command fails here. The
    // index then wraps within one read: command 7 is 7 % 5 = 2, which must be "2001".
    ASSERT_EQ(commands.size(), std::size(cases) * oneRead.size());
    for (std::size_t i = 0; i < commands.size(); ++i)
        EXPECT_EQ(commands[i], oneRead[i % oneRead.size()]) << i;
}

TEST_F(ModuleLibraryTest, ModuleFailuresGiveTheirResults) {
    struct TCase {
        const char* name;
        TModuleBehaviour behaviour;
        int32_t open, verify, read;  // verify and read only while the steps before succeed
    };
    using enum TModuleBehaviour;
    // The zeros stand for steps that are not reached and are never compared with a result. NoCard,
    // SelectFails and ReadFails each give a negative number of their own, while silence, garbage
    // and a bad checksum give VORSK_DEVICE_ERROR.
    const TCase cases[] = {
        {"Card", Card, Success, Success, Success},
        {"NoCard", NoCard, Success, -0x80, 0},
        {"SelectFails", SelectFails, Success, -0x81, 0},
        {"ReadFails", ReadFails, Success, Success, -0x41},
        {"BadChecksum", BadChecksum, Success, Success, VORSK_DEVICE_ERROR},
        {"NoiseBeforePreamble", NoiseBeforePreamble, Success, Success, Success},
        {"SplitBytes", SplitBytes, Success, Success, Success},
        {"Silent", Silent, VORSK_DEVICE_ERROR, 0, 0},
        {"SilentAtRead", SilentAtRead, Success, Success, VORSK_DEVICE_ERROR},
        {"Garbage", Garbage, VORSK_DEVICE_ERROR, 0, 0},
    };
    module_.SetCard(LiSi);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        module_.SetBehaviour(c.behaviour);
        // Removes what an earlier successful case wrote; otherwise the check for the file at the
        // end of a failing case would find the old one.
        fs::remove(pathBase_ + ".txt");
        EXPECT_EQ(Open(), c.open);
        if (c.open == Success) {
            EXPECT_EQ(Verify(), c.verify);
        }
        if (c.open == Success && c.verify == Success) {
            EXPECT_EQ(Read(), c.read);
        }
        if (c.open == Success) {
            // A command that failed or timed out keeps the port for the next one.
            EXPECT_EQ(Verify(), c.verify);
        }
        // Close succeeds even when the open before it failed.
        EXPECT_EQ(Close(), Success);
        // This relies on Success not being 0: for a step not reached, c.read is 0 and must count
        // as no file.
        EXPECT_EQ(fs::exists(pathBase_ + ".txt"), c.read == Success);
        if (c.open != Success) {
            EXPECT_EQ(Verify(), VORSK_DEVICE_ERROR);
        }
    }
}

// A record without the holder's name or identity number is a failed read, whatever
// device answered: no texts, no files.
TEST_F(ModuleLibraryTest, RecordWithoutNameOrNumberIsAFailedRead) {
    TModuleCard noName = LiSi;
    // Blanks, a control character and NULs: six characters that are not empty as sent but leave
    // nothing once the padding is gone.
    noName.Name = std::u16string(u"  \x01 \0\0", 6);
    TModuleCard noNumber = LiSi;
    noNumber.IdNumber = {};
    const TModuleCard cases[] = {noName, noNumber, TModuleCard{}};
    // A good read comes first so that there are texts to keep and files to remove. Without it, the
    // later checks could not tell "left unchanged" from "never set".
    module_.SetCard(LiSi);
    ASSERT_EQ(Open(), Success);
    ASSERT_EQ(Verify(), Success);
    ASSERT_EQ(Read(), Success);
    EXPECT_EQ(Close(), Success);
    for (const TModuleCard& card : cases) {
        SCOPED_TRACE(WideToUtf8(card.IdNumber));
        module_.SetCard(card);
        // The good read wrote both files, so they are removed before each bad card to show that
        // the failed read does not write them again.
        fs::remove(pathBase_ + ".txt");
        fs::remove(pathBase_ + ".wlt");
        ASSERT_EQ(Open(), Success);
        ASSERT_EQ(Verify(), Success);
        EXPECT_EQ(Read(), VORSK_DEVICE_ERROR);
        EXPECT_EQ(Close(), Success);
        EXPECT_FALSE(fs::exists(pathBase_ + ".txt"));
        EXPECT_FALSE(fs::exists(pathBase_ + ".wlt"));
        EXPECT_EQ(Text("GetName"), ToCodePage(LiSi.Name));  // still the last card read
    }
}

// The port's name coming to another device after the reader went mid-reply: the blank
// card that device gives is no guest.
TEST_F(ModuleLibraryTest, PortNameReusedAfterThePortWentGivesNoGuest) {
    module_.SetCard(LiSi);
    module_.SetBehaviour(TModuleBehaviour::ReplacedMidReply);
    ASSERT_EQ(Open(), Success);
    ASSERT_EQ(Verify(), Success);
    EXPECT_EQ(Read(), VORSK_DEVICE_ERROR);
    EXPECT_EQ(Close(), Success);
    // The second session opens and verifies without trouble, so the port and the card search raise
    // no alarm. The read must still fail, on the blank record itself.
    ASSERT_EQ(Open(), Success);
    ASSERT_EQ(Verify(), Success);
    EXPECT_EQ(Read(), VORSK_DEVICE_ERROR);
    EXPECT_EQ(Close(), Success);
    EXPECT_FALSE(fs::exists(pathBase_ + ".txt"));
}

TEST_F(ModuleLibraryTest, ReaderPulledOutMidReplyFailsTheReadAndTheNextOpen) {
    module_.SetCard(LiSi);
    module_.SetBehaviour(TModuleBehaviour::CloseMidReply);
    ASSERT_EQ(Open(), Success);
    ASSERT_EQ(Verify(), Success);
    EXPECT_EQ(Read(), VORSK_DEVICE_ERROR);
    // Unlike a timeout, after which the port stays usable, a port that has gone makes the next
    // command fail as well.
    EXPECT_EQ(Verify(), VORSK_DEVICE_ERROR);
    EXPECT_EQ(Close(), Success);
    EXPECT_EQ(Open(), VORSK_DEVICE_ERROR);
    EXPECT_FALSE(fs::exists(pathBase_ + ".txt"));
}

TEST_F(ModuleLibraryTest, DescribeNamesTheReaderOrThePortsAsked) {
    auto describe = reinterpret_cast<VorskDescribeReaderFn>(dlsym(handle_, "VorskDescribeReader"));
    ASSERT_NE(describe, nullptr);
    char buffer[512];
    // Describing needs no Open before it. It also returns Success when no module answers; the text
    // alone tells the two apart.
    ASSERT_EQ(describe(buffer, sizeof buffer), Success);
    EXPECT_EQ(std::string(buffer), "reader module on " + module_.PortPath());

    module_.SetBehaviour(TModuleBehaviour::Silent);
    ASSERT_EQ(describe(buffer, sizeof buffer), Success);
    EXPECT_EQ(std::string(buffer),
              "no reader module answered: " + module_.PortPath() + " (no module answer)");
    // Eight bytes hold seven characters and the terminator, so the text is cut to "no read" and
    // still ends properly.
    ASSERT_EQ(describe(buffer, 8), Success);
    EXPECT_EQ(std::string(buffer), "no read");

    // Creating the file named by VORSK_SIM_INI switches the loaded library to the simulated reader
    // at the next call, with no reload.
    WriteBytes(folder_.File("VorskSim.ini"), "[Reader]\n");
    ASSERT_EQ(describe(buffer, sizeof buffer), Success);
    EXPECT_EQ(std::string(buffer), "simulated reader (" + folder_.File("VorskSim.ini") + ")");
    EXPECT_EQ(describe(nullptr, 10), VORSK_BAD_ARGUMENT);
}

// --- The photo decoder ---------------------------------------------------------------

TEST(ModulePhotoDecoder, DecodedPictureOrPlaceholder) {
    TSimulatedModule module;
    ASSERT_TRUE(module.Ok());
    TTempFolder folder("vorsk-decoder");
    module.SetCard(LiSi);
    const std::string photo = ModulePhoto();
    // The expected file is built by hand: 30 header bytes, 24 more zeros up to offset 54, then two
    // pixels of three bytes and two bytes of row padding, 62 in all, which is the '>' after "BM".
    // The literal is split before the "6" because "\0" followed by 6 would be read as one octal
    // escape.
    std::string decoded = std::string(
                              "BM>\0\0\0\0\0\0\0"
                              "6\0\0\0(\0\0\0\2\0\0\0\1\0\0\0\1\0\x18\0",
                              30) +
                          std::string(24, '\0') + std::string(3, photo.front()) +
                          std::string(3, photo.back()) + std::string(2, '\0');
    decoded[34] = 8;  // image size

    struct TCase {
        const char* name;
        std::string decoder;
        std::string picture;
    };
    // Whatever is wrong with the decoder, the read succeeds and the picture falls back to the
    // placeholder. The failing decoder fills the bitmap before it returns 1, so its return value
    // has to decide, not the bytes it left.
    const TCase cases[] = {
        {"Decoder", TEST_PHOTO_DECODER, decoded},
        {"NoDecoder", "", std::string(PlaceholderPhoto())},
        {"MissingDecoder", folder.File("missing.so"), std::string(PlaceholderPhoto())},
        {"NotADecoder", BinFolder() / "libVorsk.so", std::string(PlaceholderPhoto())},
        {"DecoderFails", TEST_FAILING_PHOTO_DECODER, std::string(PlaceholderPhoto())},
    };
    // No patterns are given, so the port can come only from the settings. One reader serves all
    // cases, so a decoder from an earlier case must not be used for a later one.
    TModuleReader reader(std::vector<std::string>{});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TReaderSettings settings{module.PortPath(), 115200, c.decoder};
        ASSERT_EQ(reader.Open(settings), Success);
        ASSERT_EQ(reader.Verify(), Success);
        TCard card;
        ASSERT_EQ(reader.Read(folder.File("tt"), settings, card), Success);
        reader.Close();
        EXPECT_EQ(ReadBytes(folder.File("tt.bmp")), c.picture);
        EXPECT_EQ(ReadBytes(folder.File("tt.wlt")), photo);
        EXPECT_EQ(card.Name, u"李四");
    }
}

// --- Finding the port ----------------------------------------------------------------

// Ports in a folder of the test's own, as links to simulated modules, looked through with a
// pattern of that folder.
class PortDiscoveryTest : public ::testing::Test {
protected:
    void Link(const std::string& name, const TSimulatedModule& module) {
        // Creating a link fails when the name is taken, so the old one goes first. This removes
        // the link and not the port behind it, which lets a test put another module under the same
        // name.
        fs::remove(folder_.Path() / name);
        fs::create_symlink(module.PortPath(), folder_.Path() / name);
    }
    std::string Port(const std::string& name) { return folder_.File(name); }
    TModuleReader Reader() {
        // The order of the patterns matters: USB ports are asked before the ttyS ones.
        return TModuleReader({folder_.File("ttyUSB*"), folder_.File("ttyS*")});
    }
    // An empty name makes the reader search its patterns; any other name is the one port to ask.
    static TReaderSettings Named(const std::string& port) { return {port, 115200, {}}; }

    TTempFolder folder_{"vorsk-ports"};
    TSimulatedModule good_, garbage_, silent_;
};

TEST_F(PortDiscoveryTest, FirstPortThatAnswersIsTheReaderAndGarbageIsSkipped) {
    garbage_.SetBehaviour(TModuleBehaviour::Garbage);
    silent_.SetBehaviour(TModuleBehaviour::Silent);
    Link("ttyUSB0", garbage_);
    Link("ttyUSB1", silent_);
    Link("ttyS0", good_);
    // A plain file that matches the pattern must be passed over like a port that does not answer.
    WriteBytes(folder_.File("ttyUSB2"), "not a device");
    TModuleReader reader = Reader();
    ASSERT_EQ(reader.Open(Named("")), Success);
    EXPECT_EQ(reader.LastGoodPort(), Port("ttyS0"));
    EXPECT_EQ(reader.LastOpenReport(), "reader module on " + Port("ttyS0"));
    EXPECT_EQ(reader.Verify(), Success);
    reader.Close();
    // A port that fails gets the status command once and nothing more. The good port also gets it
    // once, so the exchange that found the reader serves as its opening and is not repeated.
    EXPECT_EQ(garbage_.Commands(), std::vector<std::string>{"11FF"});
    EXPECT_EQ(silent_.Commands(), std::vector<std::string>{"11FF"});
    EXPECT_EQ(good_.Commands(), (std::vector<std::string>{"11FF", "61FF", "2001", "2002"}));
}

TEST_F(PortDiscoveryTest, PortThatAnsweredLastIsAskedFirst) {
    TSimulatedModule other;
    Link("ttyUSB0", garbage_);
    Link("ttyUSB1", good_);
    garbage_.SetBehaviour(TModuleBehaviour::Garbage);
    TModuleReader reader = Reader();
    ASSERT_EQ(reader.Open(Named("")), Success);
    reader.Close();
    ASSERT_EQ(reader.LastGoodPort(), Port("ttyUSB1"));

    Link("ttyUSB0", other);  // now a good module comes first in the list
    // The remembered port survives Close. It is asked before the list, so the module now at
    // ttyUSB0 receives no command at all.
    ASSERT_EQ(reader.Open(Named("")), Success);
    reader.Close();
    EXPECT_EQ(reader.LastGoodPort(), Port("ttyUSB1"));
    EXPECT_TRUE(other.Commands().empty());

    good_.SetBehaviour(TModuleBehaviour::Silent);  // the last good port stops answering
    // When the remembered port fails, the search goes on through the list, and the port found
    // there is remembered instead.
    ASSERT_EQ(reader.Open(Named("")), Success);
    reader.Close();
    EXPECT_EQ(reader.LastGoodPort(), Port("ttyUSB0"));
}

TEST_F(PortDiscoveryTest, NamedPortIsTheOnlyOneAsked) {
    // A good module is within reach of the patterns, so a reader that fell back to searching would
    // succeed here and fail the test.
    Link("ttyUSB0", good_);
    garbage_.SetBehaviour(TModuleBehaviour::Garbage);
    TModuleReader reader = Reader();
    ASSERT_EQ(reader.Open(Named(garbage_.PortPath())), VORSK_DEVICE_ERROR);
    EXPECT_EQ(reader.LastOpenReport(),
              "no reader module answered: " + garbage_.PortPath() + " (no module answer)");
    EXPECT_TRUE(good_.Commands().empty());

    // A port another program holds (Pellview, say) is not opened.
    {
        // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. A
        // flock belongs to the opened file, not to the process, so this second open in the same
        // process blocks the reader as another program would.
        int held = ::open(good_.PortPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(reader.Open(Named(good_.PortPath())), VORSK_DEVICE_ERROR);
        EXPECT_EQ(reader.LastOpenReport(), "no reader module answered: " + good_.PortPath() +
                                               " (in use by another program)");
        EXPECT_TRUE(good_.Commands().empty());
        ::close(held);
    }

    // Closing the descriptor released the lock, so the same reader can now open the port: the
    // refusal left nothing behind.
    ASSERT_EQ(reader.Open(Named(good_.PortPath())), Success);
    reader.Close();
    EXPECT_EQ(reader.Open(Named(folder_.File("absent"))), VORSK_DEVICE_ERROR);
    EXPECT_EQ(reader.LastOpenReport(), "no reader module answered: " + folder_.File("absent") +
                                           " (No such file or directory)");
}

TEST_F(PortDiscoveryTest, NoPortAtAll) {
    TModuleReader reader = Reader();
    EXPECT_EQ(reader.Open(Named("")), VORSK_DEVICE_ERROR);
    // The folder is empty, so no port was tried, and the report lists the patterns instead of
    // ports.
    EXPECT_EQ(reader.LastOpenReport(),
              "no serial port to ask (" + Port("ttyUSB*") + ", " + Port("ttyS*") + ")");
    EXPECT_EQ(reader.Verify(), VORSK_DEVICE_ERROR);
}

}  // namespace
