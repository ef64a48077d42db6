// libVorsk.so, the reader library with its simulated reader, loaded by path as the programs
// load it. Every test loads its own copy from its own temporary folder, so it starts with a
// fresh reader state, and points VORSK_SIM_INI at a VorskSim.ini in that folder.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CodePageUnit.h"
#include "NationTable.h"
#include "RecordBytes.h"
#include "SampleIdCard.h"
#include "Vorsk.h"

namespace {

namespace fs = std::filesystem;

// The simulated reader reports success as 62171, the number that ResultCases writes into the ini
// text and that the probe prints. Failures in these tests are -6, -4, -2, -1 or another value that
// is not 62171.
constexpr int32_t Success = VORSK_SUCCESS;

// An unset or empty VORSK_BIN_DIR falls back to the folder of the running test executable, taken
// from /proc/self/exe, so the working directory plays no part. libVorsk.so and vorsk_probe must
// both lie in the folder returned; the tests copy them from there.
fs::path BinFolder() {
    if (const char* bin = std::getenv("VORSK_BIN_DIR"); bin != nullptr && *bin != '\0') return bin;
    return fs::read_symlink("/proc/self/exe").parent_path();
}

// A file that cannot be opened gives an empty string instead of an error. Callers therefore check
// the size or the content, and an absent file fails those checks like a damaged one.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// ASSERT_TRUE needs a function that returns void, and its failure leaves only this helper, not the
// test that called it. An existing file is truncated and rewritten in place, so it stays the same
// file with the same inode.
void WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

using vorsk::test::Hex;
using vorsk::test::RecordField;

// Starts at the highest byte and shifts each lower one in. The bytes CE 97 00 00 give 0, 0, 0x97
// and then 0x97CE, which is 38862. The cast to unsigned char keeps 0x97 from being sign-extended
// to 0xFFFFFF97. Offset plus size must lie within the text, and size may be at most 4.
uint32_t LittleEndian(std::string_view bytes, std::size_t offset, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value =
            (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
    return value;
}

using vorsk::test::SampleCard;

// Kept as raw bytes, so that checks against it do not depend on the conversion done by Cp, which
// other expectations use.
const std::string ZhangSan = "\xD5\xC5\xC8\xFD";  // 张三 in GBK

// One loaded copy of libVorsk.so; unloads it on destruction.
class TVorskLibrary {
public:
    // dlopen gives back the already loaded object when it is asked for the same file again, so a
    // second instance has fresh state only if its file is a separate copy. RTLD_NOW makes an
    // unresolved symbol fail here rather than in the middle of a test.
    explicit TVorskLibrary(const fs::path& file)
        : handle_(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) throw std::runtime_error(dlerror());
        command_ = reinterpret_cast<VorskUCommand1Fn>(dlsym(handle_, "UCommand1"));
        if (command_ == nullptr) throw std::runtime_error("UCommand1 not exported");
    }
    // Pointers got from TextFunction or CommandFunction lead into the unloaded code after this and
    // must not be called any more.
    ~TVorskLibrary() { dlclose(handle_); }
    TVorskLibrary(const TVorskLibrary&) = delete;
    TVorskLibrary& operator=(const TVorskLibrary&) = delete;

    // The entry point takes every argument by address. The first three point to locals of this
    // call; arg4 is passed on as it is, a number for open, verify and close and the path base for
    // read.
    int32_t Command(uint8_t command, int32_t arg2, void* arg4) {
        int32_t fixed1 = 1;
        return command_(&command, &arg2, &fixed1, arg4);
    }
    // Looks the function up again on each call. A missing export becomes an exception that gtest
    // reports, instead of a call through a null pointer.
    VorskGetTextFn TextFunction(const char* name) {
        auto function = reinterpret_cast<VorskGetTextFn>(dlsym(handle_, name));
        if (function == nullptr) throw std::runtime_error(std::string(name) + " not exported");
        return function;
    }
    // For calls that Command cannot make, such as passing null for one of the first three
    // arguments.
    VorskUCommand1Fn CommandFunction() const { return command_; }

private:
    void* handle_;
    VorskUCommand1Fn command_ = nullptr;
};

// All of these have the same signature, so the tests loop over them when each must behave alike:
// before a read, with a null buffer, or after a malformed ini file.
const char* const TextFunctionNames[] = {"GetName",  "GetSex", "GetFolk",  "GetBirth", "GetAddr",
                                         "GetIDNum", "GetDep", "GetBegin", "GetEnd"};

class VorskTest : public ::testing::Test {
protected:
    // mkdtemp writes the final name over the X's, so the pattern must be a writable string, and it
    // holds the folder's name afterwards. A failed ASSERT here keeps the test body from running,
    // while TearDown still runs.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vorsk_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // The copy is what separates the tests: a new file is a new object to the loader, with its
        // own globals. Loading the library from BinFolder each time could hand a test the port
        // state and texts of one before it.
        fs::copy_file(BinFolder() / "libVorsk.so", folder_ / "libVorsk.so");
        library_ = std::make_unique<TVorskLibrary>(folder_ / "libVorsk.so");
        simFile_ = folder_ / "VorskSim.ini";
        // Only the path is set here and no file is written yet. A test that never calls WriteSim
        // therefore runs with a path that leads to nothing. The variable belongs to the whole
        // process, so TearDown takes it away again.
        setenv("VORSK_SIM_INI", simFile_.c_str(), 1);
        pathBase_ = (folder_ / "tt").string();
    }
    // The library is unloaded before its folder goes. The error_code overload keeps a failed
    // removal from throwing out of the clean-up.
    void TearDown() override {
        library_.reset();
        unsetenv("VORSK_SIM_INI");
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    void WriteSim(std::string_view text) { WriteFile(simFile_, text); }

    // The four commands differ in arg2, which is 0 for open and 1 for the others, and in arg4,
    // where read gets the writable, NUL-terminated path base and the others the address of
    // fixed2_.
    int32_t Open() { return library_->Command(VORSK_COMMAND_OPEN, 0, &fixed2_); }
    int32_t Verify() { return library_->Command(VORSK_COMMAND_VERIFY, 1, &fixed2_); }
    int32_t Read() { return library_->Command(VORSK_COMMAND_READ, 1, pathBase_.data()); }
    int32_t Close() { return library_->Command(VORSK_COMMAND_CLOSE, 1, &fixed2_); }
    // Goes from open to read without a verify, which the library allows. A failed open is returned
    // as it is and no read is tried. Tests also call it again and again without a close between,
    // so opening an open port must succeed.
    int32_t OpenAndRead() {
        if (int32_t open = Open(); open != Success) return open;
        return Read();
    }

    // The buffer starts full of x, so an expected empty text proves that the function wrote a NUL.
    // If it wrote nothing, the result would be the whole buffer of x, one character over the
    // longest valid text.
    std::string Text(const char* function) {
        char buffer[VORSK_TEXT_BUFFER_SIZE];
        std::memset(buffer, 'x', sizeof buffer);
        library_->TextFunction(function)(buffer);
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    }

    std::string TextRecord() { return ReadFile(pathBase_ + ".txt"); }
    std::string Photo() { return ReadFile(pathBase_ + ".bmp"); }

    fs::path folder_;
    fs::path simFile_;
    std::string pathBase_;
    std::unique_ptr<TVorskLibrary> library_;
    int32_t fixed2_ = 2;
};

// --- The text record -----------------------------------------------------------------

TEST_F(VorskTest, TextRecordHoldsTheCardInFixedFieldsPaddedWithBlanks) {
    WriteSim(SampleCard);
    ASSERT_EQ(OpenAndRead(), Success);

    std::string record = TextRecord();
    // The ten fields take 15 + 1 + 2 + 8 + 35 + 18 + 15 + 8 + 8 + 18 = 128 UTF-16 code units of
    // two bytes each, which makes 256 bytes.
    ASSERT_EQ(record.size(), 256u);
    // 张 U+5F20, 三 U+4E09, 13 blanks; sex "1"; nation "01".
    EXPECT_EQ(Hex(record.substr(0, 36)),
              "205F094E"
              "2000200020002000200020002000200020002000200020002000"
              "3100"
              "30003100");
    // Byte offsets are twice the sum of the widths before a field. The address starts after 15 + 1
    // + 2 + 8 = 26 units, at byte 52; the identity number at 52 + 70 = 122; the issuing office at
    // 122 + 36 = 158.
    std::string expected =
        RecordField(u"张三", 15) + RecordField(u"1", 1) + RecordField(u"01", 2) +
        RecordField(u"19900307", 8) + RecordField(u"北京市东城区景山前街4号", 35) +
        RecordField(u"11010119900307803X", 18) + RecordField(u"北京市公安局东城分局", 15) +
        RecordField(u"20200101", 8) + RecordField(u"20400101", 8) + RecordField(u"", 18);
    EXPECT_EQ(Hex(record), Hex(expected));
    EXPECT_EQ(record.substr(52, 2), "\x17\x53");              // address starts with 北 U+5317
    // The length is given because the high byte of an ASCII character is zero, and a plain literal
    // would end there.
    EXPECT_EQ(record.substr(122, 2), std::string("1\0", 2));  // identity number
    EXPECT_EQ(record.substr(158, 2), "\x17\x53");             // issuing office
    EXPECT_EQ(record.substr(188, 2), std::string("2\0", 2));  // start of validity
    EXPECT_EQ(record.substr(204, 2), std::string("2\0", 2));  // end of validity
    EXPECT_EQ(record.substr(220), RecordField(u"", 18));
}

TEST_F(VorskTest, LongTextsAreCutToTheirFieldsWithoutSplittingACharacter) {
    std::string address;
    for (int i = 0; i < 50; ++i) address += "街";
    // 14 characters and then one outside the basic plane (two code units): only 14 fit.
    WriteSim("[Card]\nName=ABCDEFGHIJKLMN𠀀\nAddress=" + address +
             "\nIdNumber=1234567890123456789999\n");
    ASSERT_EQ(OpenAndRead(), Success);

    std::string record = TextRecord();
    ASSERT_EQ(record.size(), 256u);
    // The last character of the name would need units 15 and 16 of a field of 15, so it is dropped
    // whole and unit 15 stays blank rather than holding half a pair.
    EXPECT_EQ(record.substr(0, 30), RecordField(u"ABCDEFGHIJKLMN", 15));
    EXPECT_EQ(record.substr(52, 70), RecordField(std::u16string(35, u'街'), 35));
    EXPECT_EQ(record.substr(122, 36), RecordField(u"123456789012345678", 18));

    // 35 characters of two bytes each fill the 71-byte buffer exactly; nothing beyond it.
    char buffer[100];
    std::memset(buffer, 0x55, sizeof buffer);
    library_->TextFunction("GetAddr")(buffer);
    EXPECT_EQ(strnlen(buffer, sizeof buffer), 70u);
    // The address is UTF-8 here, three bytes to a character, so the first 35 characters are its
    // first 105 bytes. Cp turns them into the 70 GBK bytes expected.
    EXPECT_EQ(std::string(buffer, 70), Cp(std::string(address, 0, 35 * 3)));
    // The fill value must survive from byte 71 on: 70 bytes of text and the NUL use up everything
    // the function may write.
    for (std::size_t i = VORSK_TEXT_BUFFER_SIZE; i < sizeof buffer; ++i)
        ASSERT_EQ(buffer[i], 0x55) << "byte " << i << " written";
    EXPECT_EQ(Text("GetName"), "ABCDEFGHIJKLMN");
}

// --- Results per command ------------------------------------------------------------

struct TResultCase {
    // Becomes part of the gtest test name, so it must be unique and made of letters and digits
    // only.
    const char* name;
    const char* reader;  // text before the card
    // The results expected from the three commands, in the order in which they are run. Close is
    // not listed because it must succeed in each case.
    int32_t open, verify, read;
};

// gtest finds this by argument-dependent lookup and shows the case by its name. Without it, the
// raw bytes of the struct would be printed.
void PrintTo(const TResultCase& c, std::ostream* out) { *out << c.name; }

class VorskResultTest : public VorskTest, public ::testing::WithParamInterface<TResultCase> {};

// The sequence of the server: open, verify, read, close, each run whatever came before.
TEST_P(VorskResultTest, OpenVerifyReadClose) {
    const TResultCase& c = GetParam();
    WriteSim(std::string(c.reader) + "\n" + std::string(SampleCard));

    // EXPECT rather than ASSERT, so that the later commands still run after a mismatch, as the
    // sequence requires.
    EXPECT_EQ(Open(), c.open);
    EXPECT_EQ(Verify(), c.verify);
    EXPECT_EQ(Read(), c.read);
    EXPECT_EQ(Close(), Success);

    // Files and texts appear only with a successful read. A failed verify does not prevent them:
    // in NoCard, verify gives -1 and the read after it still succeeds.
    bool read = c.read == Success;
    EXPECT_EQ(fs::exists(pathBase_ + ".txt"), read);
    EXPECT_EQ(fs::exists(pathBase_ + ".bmp"), read);
    EXPECT_EQ(Text("GetName"), read ? ZhangSan : "");
}

// Rules behind the rows: a missing key means success, and of repeated keys the first counts. A
// value that is no decimal int32 gives -6, so +62171 is accepted while +-1, 12x, 0xF2DB and
// 2147483648, one above the int32 maximum, are not. Any open result other than success leaves the
// port closed, so OpenResult=5 gives 5 and then -6 twice.
const TResultCase ResultCases[] = {
    {"AllKeysMissing", "[Reader]", Success, Success, Success},
    {"AllSuccess",
     "[Reader]\nOpenResult=62171\nVerifyResult=62171\nReadResult=62171\nReadDelayMs=0", Success,
     Success, Success},
    {"NoReader", "[Reader]\nOpenResult=-6", -6, -6, -6},
    {"OpenOtherCode", "[Reader]\nOpenResult=5", 5, -6, -6},
    {"NoCard", "[Reader]\nVerifyResult=-1", Success, -1, Success},
    {"PhotoDecodeError", "[Reader]\nReadResult=-1", Success, Success, -1},
    {"PhotoSuffixError", "[Reader]\nReadResult=-2", Success, Success, -2},
    {"DeviceErrorOnRead", "[Reader]\nReadResult=-6", Success, Success, -6},
    {"CommentsCaseAndBlanks", "[ reader ]\n\tOPENRESULT =  -6   ; unplugged", -6, -6, -6},
    {"ByteOrderMark", "\xEF\xBB\xBF[Reader]\nOpenResult=-6", -6, -6, -6},
    {"PlusSign", "[Reader]\nOpenResult=+62171\nVerifyResult=+-1", Success, -6, Success},
    {"FirstRepeatedKeyCounts", "[Reader]\nOpenResult=62171\nOpenResult=-6", Success, Success,
     Success},
    {"KeyOutsideTheSection", "OpenResult=-6\n[Reader]", Success, Success, Success},
    {"CommentedOutKey", "[Reader]\n;OpenResult=-6", Success, Success, Success},
    {"NotANumberMeansNoReader", "[Reader]\nOpenResult=abc", -6, -6, -6},
    {"EmptyValueMeansNoReader", "[Reader]\nOpenResult=", -6, -6, -6},
    {"HexIsNotANumber", "[Reader]\nOpenResult=0xF2DB", -6, -6, -6},
    {"TrailingJunkFailsVerify", "[Reader]\nVerifyResult=12x", Success, -6, Success},
    {"OutOfRangeFailsRead", "[Reader]\nReadResult=2147483648", Success, Success, -6},
    {"CRLFLines", "[Reader]\r\nOpenResult=-4\r\n", -4, -6, -6},
};

INSTANTIATE_TEST_SUITE_P(Cases, VorskResultTest, ::testing::ValuesIn(ResultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without VorskSim.ini the library looks for a reader module; VorskReader.ini names a port that
// does not exist, so that no serial port of the machine is asked.
TEST_F(VorskTest, WithoutVorskSimNoReaderIsAttached) {
    WriteFile(folder_ / "VorskReader.ini",
              "[Reader]\nPort=" + (folder_ / "absent").string() + "\n");
    EXPECT_EQ(Open(), -6);
    EXPECT_EQ(Verify(), -6);
    EXPECT_EQ(Read(), -6);
    EXPECT_EQ(Close(), Success);
    EXPECT_FALSE(fs::exists(pathBase_ + ".txt"));
}

// Closing is allowed at any time: the second Close here finds the port closed already and still
// succeeds. Verify and read give the same -6 before the first open and after a close.
TEST_F(VorskTest, VerifyAndReadNeedAnOpenPort) {
    WriteSim(SampleCard);
    EXPECT_EQ(Verify(), -6);
    EXPECT_EQ(Read(), -6);
    ASSERT_EQ(Open(), Success);
    ASSERT_EQ(Verify(), Success);
    ASSERT_EQ(Close(), Success);
    EXPECT_EQ(Verify(), -6);
    EXPECT_EQ(Read(), -6);
    EXPECT_EQ(Close(), Success);
}

TEST_F(VorskTest, VorskSimIsReadAtEveryCommand) {
    WriteSim(SampleCard);
    ASSERT_EQ(Open(), Success);
    WriteSim("[Reader]\nVerifyResult=-1\n" + std::string(SampleCard));
    EXPECT_EQ(Verify(), -1);  // the card taken away
    WriteSim(std::string(SampleCard));
    EXPECT_EQ(Verify(), Success);
    // The port is still open at this point, so the -6 comes from the missing settings file and not
    // from a closed port.
    fs::remove(simFile_);
    EXPECT_EQ(Verify(), -6);  // the reader unplugged
    EXPECT_EQ(Read(), -6);
}

TEST_F(VorskTest, UnknownCommandsFail) {
    WriteSim(SampleCard);
    ASSERT_EQ(Open(), Success);
    // The byte is printed as int, since a uint8_t would show up in the failure message as a
    // character.
    for (uint8_t command : {0x00, 0x40, 0x45, 0x61, 0xFF})
        EXPECT_EQ(library_->Command(command, 1, &fixed2_), VORSK_UNKNOWN_COMMAND) << int(command);
    EXPECT_EQ(Verify(), Success);  // the port stays open
}

TEST_F(VorskTest, NullPointersFailWithoutEffect) {
    WriteSim(SampleCard);
    VorskUCommand1Fn command = library_->CommandFunction();
    uint8_t read = VORSK_COMMAND_READ;
    int32_t arg2 = 1, arg3 = 1;
    ASSERT_EQ(Open(), Success);
    // Each pointer is null once while the other three are valid, so every one of the four checks
    // is proved separately. The port is open, so a bad argument cannot be confused with the -6 of
    // a closed one.
    EXPECT_EQ(command(nullptr, &arg2, &arg3, pathBase_.data()), VORSK_BAD_ARGUMENT);
    EXPECT_EQ(command(&read, nullptr, &arg3, pathBase_.data()), VORSK_BAD_ARGUMENT);
    EXPECT_EQ(command(&read, &arg2, nullptr, pathBase_.data()), VORSK_BAD_ARGUMENT);
    EXPECT_EQ(command(&read, &arg2, &arg3, nullptr), VORSK_BAD_ARGUMENT);
    EXPECT_EQ(command(nullptr, nullptr, nullptr, nullptr), VORSK_BAD_ARGUMENT);
    EXPECT_FALSE(fs::exists(pathBase_ + ".txt"));

    // A path base without its NUL in the first 4096 bytes.
    std::string longBase(5000, 'a');
    // The NUL sits at index 4999, past the limit of 4096 but still inside the buffer, so even a
    // search that went too far would end within the string's own memory.
    longBase.back() = '\0';
    EXPECT_EQ(library_->Command(VORSK_COMMAND_READ, 1, longBase.data()), VORSK_BAD_ARGUMENT);

    // There is nothing to compare: the calls only have to return. The read that follows shows that
    // neither they nor the rejected commands disturbed the open port.
    for (const char* name : TextFunctionNames) library_->TextFunction(name)(nullptr);
    EXPECT_EQ(Read(), Success);
}

TEST_F(VorskTest, UnwritablePathBaseFailsTheReadAndKeepsTheTexts) {
    WriteSim(SampleCard);
    ASSERT_EQ(Open(), Success);
    std::string missingFolder = (folder_ / "missing" / "tt").string();
    EXPECT_EQ(library_->Command(VORSK_COMMAND_READ, 1, missingFolder.data()),
              VORSK_PHOTO_OPEN_ERROR);
    // No card was read before, so the texts must still be empty. A read that cannot write its
    // files must not publish the card's name either.
    EXPECT_EQ(Text("GetName"), "");
}

TEST_F(VorskTest, ReadTakesTheReadDelay) {
    WriteSim("[Reader]\nReadDelayMs=150\n" + std::string(SampleCard));
    ASSERT_EQ(Open(), Success);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(), Success);
    // Only the lower bound is checked, because a busy machine may take longer. steady_clock does
    // not jump when the system time is set.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(Text("GetName"), ZhangSan);

    // A delay that is negative, no number or too large counts as none and the read succeeds,
    // unlike a bad result value, which turns into -6.
    for (const char* delay : {"-5", "abc", "99999999999999999999999"}) {
        WriteSim("[Reader]\nReadDelayMs=" + std::string(delay) + "\n" + std::string(SampleCard));
        EXPECT_EQ(Read(), Success) << delay;  // no delay
    }
}

// --- Text functions -------------------------------------------------------------------

TEST_F(VorskTest, TextFunctionsGiveTheCardInGbk) {
    WriteSim(SampleCard);
    ASSERT_EQ(Open(), Success);
    ASSERT_EQ(Verify(), Success);
    // Open and verify have both succeeded by now, yet the texts stay empty: only a read fills
    // them.
    for (const char* name : TextFunctionNames)
        EXPECT_EQ(Text(name), "") << name << " before a read";

    ASSERT_EQ(Read(), Success);
    EXPECT_EQ(Text("GetName"), ZhangSan);
    EXPECT_EQ(Text("GetSex"), "\xC4\xD0");           // 男
    EXPECT_EQ(Text("GetFolk"), "\xBA\xBA\xD7\xE5");  // 汉族
    EXPECT_EQ(Text("GetBirth"), "19900307");
    EXPECT_EQ(Text("GetAddr"), Cp("北京市东城区景山前街4号"));
    EXPECT_EQ(Text("GetIDNum"), "11010119900307803X");
    EXPECT_EQ(Text("GetDep"), Cp("北京市公安局东城分局"));
    EXPECT_EQ(Text("GetBegin"), "20200101");
    EXPECT_EQ(Text("GetEnd"), "20400101");

    // The last card read stays after a close and after a failed read.
    ASSERT_EQ(Close(), Success);
    EXPECT_EQ(Text("GetName"), ZhangSan);
    // The card in the file has another name, so a failed read that had taken over the new card
    // would show here.
    WriteSim("[Reader]\nReadResult=-1\n[Card]\nName=李四\n");
    ASSERT_EQ(Open(), Success);
    EXPECT_EQ(Read(), -1);
    EXPECT_EQ(Text("GetName"), ZhangSan);
}

struct TSexNationCase {
    // The ini values as written, in UTF-8. The texts are what GetSex and GetFolk return, and the
    // last two are the record's fields before padding, where an empty one means blanks.
    const char* sex;
    const char* nation;
    const char* sexText;   // GBK
    const char* folkText;  // GBK
    const char16_t* recordSex;
    const char16_t* recordNation;
};

TEST_F(VorskTest, SexAndNationTexts) {
    // The record and the texts follow separate rules. Nation 3 is stored as 03, and 57 is stored
    // although it has no name, while 00, abc, -1 and 100 leave the field blank. A sex outside the
    // known codes is blank in both places.
    const TSexNationCase cases[] = {
        {"1", "01", "\xC4\xD0", "\xBA\xBA\xD7\xE5", u"1", u"01"},          // 男 汉族
        {"2", "56", "\xC5\xAE", "\xBB\xF9\xC5\xB5\xD7\xE5", u"2", u"56"},  // 女 基诺族
        {"9", "05", "\xCE\xB4\xCB\xB5\xC3\xF7", "\xCE\xAC\xCE\xE1\xB6\xFB\xD7\xE5", u"9",
         u"05"},                                                          // 未说明 维吾尔族
        {"0", "3", "\xCE\xB4\xD6\xAA", "\xBB\xD8\xD7\xE5", u"0", u"03"},  // 未知 回族 (one digit)
        {"3", "57", "", "", u"", u"57"},
        {"男", "00", "", "", u"", u""},
        {"", "abc", "", "", u"", u""},
        {"11", "-1", "", "", u"", u""},
        {"1", "100", "\xC4\xD0", "", u"1", u""},
    };
    for (const TSexNationCase& c : cases) {
        SCOPED_TRACE(std::string("Sex=") + c.sex + " Nation=" + c.nation);
        WriteSim(std::string("[Card]\nSex=") + c.sex + "\nNation=" + c.nation + "\n");
        ASSERT_EQ(OpenAndRead(), Success);
        EXPECT_EQ(Hex(Text("GetSex")), Hex(c.sexText));
        EXPECT_EQ(Hex(Text("GetFolk")), Hex(c.folkText));
        std::string record = TextRecord();
        ASSERT_EQ(record.size(), 256u);
        EXPECT_EQ(record.substr(30, 2), RecordField(c.recordSex, 1));
        EXPECT_EQ(record.substr(32, 4), RecordField(c.recordNation, 2));
    }
}

TEST_F(VorskTest, EveryNationCodeGivesTheStandardsName) {
    for (const TNation& nation : Nations) {
        char code[3];
        std::snprintf(code, sizeof code, "%02d", nation.Code);
        SCOPED_TRACE(code);
        WriteSim(std::string("[Card]\nNation=") + code + "\n");
        ASSERT_EQ(OpenAndRead(), Success);
        const std::string folk = Text("GetFolk");
        // A question mark is 0x3F, below the range of second bytes in GBK, so a match is a real
        // replacement character and never half of another one. The comparison with Cp alone could
        // miss it if both conversions replaced the same character.
        EXPECT_EQ(folk.find('?'), std::string::npos) << "a character without GBK form";
        EXPECT_EQ(folk, Cp(nation.Name));
        EXPECT_EQ(TextRecord().substr(32, 4),
                  RecordField(std::u16string{char16_t(code[0]), char16_t(code[1])}, 2));
    }
}

// --- The photo ------------------------------------------------------------------------

TEST_F(VorskTest, ConfiguredPhotoIsCopiedByteForByte) {
    std::string photo;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. The bytes are
    // no valid bitmap, which shows that the file is copied without being interpreted.
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i) photo.push_back(static_cast<char>(random() & 0xFF));
    WriteFile(folder_ / "holder.bmp", photo);

    // The same photo is named once relative to the folder that holds the ini file and the library,
    // and once by absolute path. The blanks and the remark after the name must not become part of
    // it.
    for (std::string setting : {std::string("holder.bmp"), (folder_ / "holder.bmp").string()}) {
        SCOPED_TRACE(setting);
        WriteSim(std::string(SampleCard) + "Photo=" + setting + "  ; the holder\n");
        ASSERT_EQ(OpenAndRead(), Success);
        // Compared inside EXPECT_TRUE so that a failure does not print thousands of binary bytes.
        EXPECT_TRUE(Photo() == photo);
    }
}

TEST_F(VorskTest, WithoutAPhotoFileAPortraitIsGenerated) {
    // The key is absent, empty, names a missing file or names a folder. None of these fails the
    // read.
    for (std::string_view photoLine : {"", "Photo=\n", "Photo=missing.bmp\n", "Photo=.\n"}) {
        SCOPED_TRACE(photoLine);
        WriteSim(std::string(SampleCard) + std::string(photoLine));
        ASSERT_EQ(OpenAndRead(), Success);
        std::string bmp = Photo();
        constexpr uint32_t RowSize = 308;  // 102 pixels x 3 bytes, padded to 4
        // The headers take 14 + 40 = 54 bytes and the 126 rows take 308 each: 102 x 3 = 306,
        // rounded up to a multiple of 4. That makes 54 + 38808 = 38862.
        ASSERT_EQ(bmp.size(), 54u + RowSize * 126);
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        EXPECT_EQ(LittleEndian(bmp, 2, 4), bmp.size());
        EXPECT_EQ(LittleEndian(bmp, 10, 4), 54u);   // pixel data offset
        EXPECT_EQ(LittleEndian(bmp, 14, 4), 40u);   // information header size
        EXPECT_EQ(LittleEndian(bmp, 18, 4), 102u);  // width
        EXPECT_EQ(LittleEndian(bmp, 22, 4), 126u);  // height, bottom-up
        EXPECT_EQ(LittleEndian(bmp, 26, 2), 1u);    // planes
        EXPECT_EQ(LittleEndian(bmp, 28, 2), 24u);   // bits per pixel
        EXPECT_EQ(LittleEndian(bmp, 30, 4), 0u);    // no compression
        // Not blank: the silhouette is darker than the ground.
        EXPECT_NE(bmp.find("\x5A\x4A\x40"), std::string::npos);
        EXPECT_NE(bmp.find("\xFF\xFF\xFF"), std::string::npos);
    }
}

// --- Replacing the files ------------------------------------------------------------------

// The files in the folder other than the ones the test put there and tt.txt, tt.bmp.
std::vector<std::string> LeftOverFiles(const fs::path& folder, const std::set<std::string>& known) {
    // Returns names rather than a count, so that a failed comparison with the empty list shows
    // which file stayed behind. The order of the directory does not matter for that.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (!known.contains(name) && name != "tt.txt" && name != "tt.bmp") left.push_back(name);
    }
    return left;
}

// Two cards take turns on the reader while another thread reads tt.txt and tt.bmp in a
// loop: every file it finds is one of the two cards' files, whole, and no temporary file
// stays behind.
TEST_F(VorskTest, FilesStayWholeForAReaderOfThemDuringABurstOfReads) {
    std::string photoB = "BM";
    std::mt19937 random(12);
    for (int i = 0; i < 3000; ++i) photoB.push_back(static_cast<char>(random() & 0xFF));
    WriteFile(folder_ / "holder.bmp", photoB);
    const fs::path simA = folder_ / "a.ini", simB = folder_ / "b.ini";
    WriteFile(simA, SampleCard);
    WriteFile(simB, "[Card]\nName=李四\nSex=2\nPhoto=holder.bmp\n");
    // The cards are switched through the variable, not by rewriting one ini file, so the library
    // never meets a half-written one. Only the thread that runs the commands may call this; the
    // other thread just reads files and leaves the environment alone.
    auto useCard = [&](const fs::path& sim) { setenv("VORSK_SIM_INI", sim.c_str(), 1); };

    useCard(simA);
    ASSERT_EQ(OpenAndRead(), Success);
    const std::string recordA = TextRecord(), photoA = Photo();
    useCard(simB);
    ASSERT_EQ(OpenAndRead(), Success);
    const std::string recordB = TextRecord();
    ASSERT_EQ(recordA.size(), 256u);
    ASSERT_EQ(recordB.size(), 256u);
    // If the two cards gave the same record, a mix of both could not be noticed and the loop below
    // would prove nothing.
    ASSERT_NE(recordA, recordB);
    ASSERT_EQ(Photo(), photoB);
    ASSERT_EQ(photoA.substr(0, 2), "BM");
    ASSERT_EQ(LittleEndian(photoA, 2, 4), photoA.size());

    std::atomic<bool> reading{true};
    std::atomic<int> looks{0};
    // Written by the reader thread and looked at only after the join, so they need no lock.
    std::string wrongRecord, wrongPhoto;
    std::thread reader([&] {
        while (reading) {
            // The two files are read one after the other and may come from different cards, so
            // each is checked alone. A moment without the file would give an empty string and
            // count as wrong too.
            std::string record = TextRecord(), photo = Photo();
            if (record != recordA && record != recordB) wrongRecord = Hex(record);
            if (photo != photoA && photo != photoB)
                wrongPhoto = std::to_string(photo.size()) + " bytes";
            ++looks;
        }
    });
    for (int i = 0; i < 200; ++i) {
        useCard(i % 2 ? simB : simA);
        // Must stay an EXPECT: an ASSERT would leave the function while the thread is still
        // joinable, and its destructor would end the program.
        EXPECT_EQ(OpenAndRead(), Success);
    }
    while (looks < 20) std::this_thread::yield();
    reading = false;
    reader.join();
    EXPECT_EQ(wrongRecord, "");
    EXPECT_EQ(wrongPhoto, "");
    EXPECT_EQ(LeftOverFiles(folder_, {"libVorsk.so", "a.ini", "b.ini", "holder.bmp"}),
              std::vector<std::string>());
}

// The files hold personal data: readable and writable by their owner only, whatever the
// umask and whatever mode an older file with the same bytes had.
TEST_F(VorskTest, FilesAreOwnerOnlyWhateverTheUmask) {
    WriteSim(SampleCard);
    ASSERT_EQ(OpenAndRead(), Success);
    // 0277 is the hard case: it takes away the owner's write bit as well, so a file merely created
    // with 0600 would end up as 0400. With 0000 nothing is taken away, so too wide a mode would
    // show.
    for (mode_t mask : {0000, 0022, 0277}) {
        SCOPED_TRACE(mask);
        for (const char* suffix : {".txt", ".bmp"})
            fs::permissions(pathBase_ + suffix, fs::perms(0644));
        mode_t old = umask(mask);
        int32_t read = OpenAndRead();
        // The umask belongs to the whole process, so it is put back before the ASSERT that could
        // leave the test.
        umask(old);
        ASSERT_EQ(read, Success);
        for (const char* suffix : {".txt", ".bmp"}) {
            struct stat info {};
            ASSERT_EQ(stat((pathBase_ + suffix).c_str(), &info), 0);
            // Masks off the file type and keeps the permission bits along with set-user-ID,
            // set-group-ID and sticky.
            EXPECT_EQ(info.st_mode & 07777, 0600u) << suffix;
        }
    }
}

// A file that cannot be replaced fails the read and leaves no temporary file behind.
TEST_F(VorskTest, FailedReplacementLeavesNoTemporaryFile) {
    WriteSim(SampleCard);
    fs::create_directory(pathBase_ + ".bmp");  // a folder where the photo belongs
    ASSERT_EQ(Open(), Success);
    EXPECT_EQ(Read(), VORSK_PHOTO_OPEN_ERROR);
    EXPECT_EQ(Text("GetName"), "");
    // LeftOverFiles passes over tt.txt and tt.bmp, so this looks only for files under other names
    // and says nothing about whether tt.txt was written.
    EXPECT_EQ(LeftOverFiles(folder_, {"libVorsk.so", "VorskSim.ini"}), std::vector<std::string>());
}

// The settings are kept between commands only while the file stays as it was: a change of
// the same size, a second after the file was read, is seen at the next command.
TEST_F(VorskTest, VorskSimChangedInPlaceIsSeenAfterItWasKept) {
    WriteSim("[Reader]\nVerifyResult=-1\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // old enough to be kept
    ASSERT_EQ(Open(), Success);
    EXPECT_EQ(Verify(), -1);
    // The second verify in a row is the one that can be answered from the kept settings.
    EXPECT_EQ(Verify(), -1);
    // Rewritten in place with -2 for -1, so name, inode and size all stay the same and the change
    // shows only in the file's times and content.
    WriteSim("[Reader]\nVerifyResult=-2\n");  // same size, same file
    EXPECT_EQ(Verify(), -2);
}

// --- Malformed VorskSim.ini -------------------------------------------------------------

TEST_F(VorskTest, MalformedVorskSimNeverCrashes) {
    std::mt19937 random(3304);
    std::string junk;
    for (int i = 0; i < 64 * 1024; ++i) junk.push_back(static_cast<char>(random() & 0xFF));
    std::string junkWithSections = junk;
    // The step of 97 is odd, so i alternates between even and odd and the two headers take turns,
    // beginning with the reader section. The string grows while the loop runs, but by at most 22
    // bytes a step, so the end is reached.
    for (std::size_t i = 0; i < junkWithSections.size(); i += 97)
        junkWithSections.insert(i, i % 2 ? "\n[Card]\nName=" : "\n[Reader]\nReadDelayMs=");

    // The length of 16 is passed to std::string because the text begins with NUL bytes and would
    // otherwise be empty.
    for (const std::string& text :
         {junk, junkWithSections, std::string("\0\0\0[Card]\0Name=\0", 16),
          std::string("[\n]\n=\n==\n[[[]]]\n[Reader\nOpenResult\n"),
          std::string(200000, '[') + "\n" + std::string(200000, '=')}) {
        WriteSim(text);
        int32_t result = OpenAndRead();
        EXPECT_TRUE(result == Success || result == -6) << result;
        // At most 70 also proves the NUL: without one, Text would return the whole buffer of 71.
        for (const char* name : TextFunctionNames) EXPECT_LE(Text(name).size(), 70u) << name;
        if (result == Success) {
            EXPECT_EQ(TextRecord().size(), 256u);
        }
        Close();
    }
}

TEST_F(VorskTest, UnusableFilesMeanNoReader) {
    // Larger than 1 MiB.
    WriteSim("[Reader]\nOpenResult=62171\n" + std::string(1 << 20, ';'));
    EXPECT_EQ(Open(), -6);
    // A directory.
    fs::remove(simFile_);
    fs::create_directory(simFile_);
    EXPECT_EQ(Open(), -6);
}

TEST_F(VorskTest, HugeLinesAreSkipped) {
    // The long line stays below the file limit of 1 MiB, so the file is accepted, and the -4
    // proves that parsing goes on after the line.
    WriteSim(std::string(600000, 'A') + "\n[Reader]\nOpenResult=-4\n");
    EXPECT_EQ(Open(), -4);
}

TEST_F(VorskTest, BadCardTextsBecomeEmptyFields) {
    // One bad piece empties its whole field: the address begins with a complete character and is
    // still dropped because the next one is cut short. The birth literal is split in two because
    // the hex escape would otherwise swallow the digits after it. Issuer, in the same section, is
    // kept.
    WriteSim(
        "[Card]\nName=\xFF\xFE\xE5\nBirth=1990\x01"
        "0307\nAddress=\xE5\x8C\x97\xE4\xBA\n"
        "Issuer=ok\nNoSuchKey=1\n");
    ASSERT_EQ(OpenAndRead(), Success);
    EXPECT_EQ(Text("GetName"), "");
    EXPECT_EQ(Text("GetBirth"), "");
    EXPECT_EQ(Text("GetAddr"), "");
    EXPECT_EQ(Text("GetDep"), "ok");
    std::string record = TextRecord();
    ASSERT_EQ(record.size(), 256u);
    // The fields from the name to the identity number are 15 + 1 + 2 + 8 + 35 + 18 = 79 units, or
    // 158 bytes. Sex, nation and number are not in the file, so they are blank as well.
    EXPECT_EQ(record.substr(0, 158), RecordField(u"", 79));
}

// --- The program folder ------------------------------------------------------------------

// Without VORSK_SIM_INI the library reads VorskSim.ini next to the running program, and
// whatever the working directory is.
TEST_F(VorskTest, VorskSimIsReadFromTheProgramFolder) {
    fs::path program = folder_ / "program";
    fs::create_directory(program);
    fs::copy_file(BinFolder() / "vorsk_probe", program / "vorsk_probe");
    fs::copy_file(BinFolder() / "libVorsk.so", program / "libVorsk.so");
    // The child process would inherit the variable set in SetUp, so env removes it. Starting in
    // the root folder shows that the working directory is not searched.
    std::string command = "cd / && env -u VORSK_SIM_INI " + (program / "vorsk_probe").string();

    auto run = [&] {
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return output;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        // The probe exits with 2 when the library does not load and 3 when an export is missing,
        // so 0 means that it got as far as its output line.
        EXPECT_EQ(pclose(pipe), 0);
        return output;
    };
    WriteSim("[Reader]\nOpenResult=-6\n");  // the test's own file must not be used
    EXPECT_EQ(run(), "open=-6 verify=-6 read=-6 name=\n");

    WriteFile(program / "VorskSim.ini", SampleCard);
    // From here on the two ini files disagree: the test's own still says -6, so success can only
    // come from the file beside the program.
    EXPECT_EQ(run(), "open=62171 verify=62171 read=62171 name=" + Hex(ZhangSan) + "\n");
    EXPECT_EQ(ReadFile(program / "tt.txt").size(), 256u);
    EXPECT_TRUE(fs::exists(program / "tt.bmp"));
}

// --- Threads -------------------------------------------------------------------------------

// Commands from several threads at once must not corrupt the reader (checked by the
// sanitizers); each result is one the simulated reader can give.
TEST_F(VorskTest, CommandsFromSeveralThreadsAtOnce) {
    WriteSim(SampleCard);
    std::vector<std::thread> threads;
    // One slot for each thread, sized before the threads start, so they write without a lock and
    // nothing is reallocated under them.
    std::vector<std::string> failures(4);
    for (std::size_t t = 0; t < failures.size(); ++t) {
        // The index is captured by value, since the loop changes its own t while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // Another thread's Close can fall between these calls, so verify and read may also
                // give -6. Open depends on no earlier state and must succeed.
                int32_t open = Open(), verify = Verify(), read = Read();
                std::string name = Text("GetName");
                Close();
                // The name is empty until some thread's first read succeeds and complete from then
                // on. Any other text would mean that it was read while being written.
                if (open != Success || (verify != Success && verify != -6) ||
                    (read != Success && read != -6) || (name != ZhangSan && name != ""))
                    failures[t] = "unexpected results " + std::to_string(verify) + " " +
                                  std::to_string(read) + " " + Hex(name);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
