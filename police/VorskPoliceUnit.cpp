#include "VorskPoliceUnit.h"

#include <cstring>
#include <vector>

#include "CodePageUnit.h"
#include "LogFileUnit.h"
#include "ProgramFolderUnit.h"
#include "VorskLibraryUnit.h"

namespace {
// Takes a text function's result up to its first NUL, never past the buffer.
std::string TextOf(const char* buffer) {
    // strnlen stops at the buffer's end, so a text without a NUL gives at most 71 bytes.
    return std::string(buffer, strnlen(buffer, TVorskLibrary::TextBufferSize));
}

// The log's labels, converted once: a conversion beyond ASCII costs each new connection
// thread its own converter.
struct TLabels {
    std::string openFailed = Cp("端口打开失败 nRet=");
    std::string verifyFailed = Cp("验证卡片失败 nRet=");
    std::string readFailed = Cp("读卡内信息失败 nRet=");
    std::string sex = Cp("性别：");
    std::string folk = Cp("名族：");
    std::string birth = Cp("生日：");
    std::string address = Cp("住址：");
    std::string idNumber = Cp("证件号：");
    std::string male = Cp("男");
    std::string clan = Cp("族");
};

const TLabels& Labels() {
    // Built on first use; the language makes other threads wait until the labels are complete.
    static const TLabels labels;
    return labels;
}

std::string ResultText(const std::string& prefix, int32_t result) {
    return prefix + std::to_string(result);
}

// Closes the reader when a read ends, however it ends.
class TCloseReader {
public:
    explicit TCloseReader(const TVorskLibrary& library) : library_(library) {}
    ~TCloseReader() {
        int32_t fixed = TVorskLibrary::SecondFixedInteger;
        // The result is ignored: the read's outcome is already settled, and a destructor has no
        // way to return it.
        library_.UCommand1(TVorskLibrary::CloseCommand, 1, &fixed);
    }
    TCloseReader(const TCloseReader&) = delete;
    TCloseReader& operator=(const TCloseReader&) = delete;

private:
    const TVorskLibrary& library_;
};
}  // namespace

TVorskPolice::TVorskPolice(TVorskLibrary& library, TLogFile* log, std::function<void()> configure,
                           std::string pathBase)
    : library_(library),
      log_(log),
      configure_(std::move(configure)),
      pathBase_(std::move(pathBase)) {}

std::string TVorskPolice::DefaultPathBase() { return ProgramFolder() + "tt"; }

void TVorskPolice::Configure() {
    if (configure_) configure_();
}

std::unique_ptr<TGuest> TVorskPolice::ReadGuest() {
    // The lock is taken before closeReader exists, so destruction in reverse order sends the close
    // command while the lock is still held. Swapping the two lines would let another thread open
    // the reader before this close reaches it.
    std::lock_guard lock(readMutex_);
    // Created before the open command, so the close is sent after a failed open too.
    TCloseReader closeReader(library_);
    return OpenAndRead();
}

std::unique_ptr<TGuest> TVorskPolice::OpenAndRead() {
    int32_t fixed = TVorskLibrary::SecondFixedInteger;
    int32_t result = library_.UCommand1(TVorskLibrary::OpenCommand, 0, &fixed);
    if (result != TVorskLibrary::SuccessResult) {
        Log(ResultText(Labels().openFailed, result));
        return nullptr;
    }
    fixed = TVorskLibrary::SecondFixedInteger;
    result = library_.UCommand1(TVorskLibrary::VerifyCommand, 1, &fixed);
    if (result != TVorskLibrary::SuccessResult) {
        Log(ResultText(Labels().verifyFailed, result));
        return nullptr;
    }
    std::vector<char> pathBase(pathBase_.begin(), pathBase_.end());
    pathBase.push_back('\0');
    result = library_.UCommand1(TVorskLibrary::ReadCommand, 1, pathBase.data());
    if (result != TVorskLibrary::SuccessResult) {
        Log(ResultText(Labels().readFailed, result));
        return nullptr;
    }

    // One buffer for all six texts, as the library expects; not cleared between them.
    char buffer[TVorskLibrary::TextBufferSize] = {};
    auto guest = std::make_unique<TGuest>();
    library_.GetName(buffer);
    guest->Name = TextOf(buffer);
    library_.GetSex(buffer);
    const std::string sex = TextOf(buffer);
    guest->GenderID = GenderIdOf(sex);
    library_.GetFolk(buffer);
    const std::string folk = TextOf(buffer);
    guest->Nationality = NationalityOf(folk);
    library_.GetBirth(buffer);
    guest->Birthday = TextOf(buffer);
    library_.GetAddr(buffer);
    guest->Address = TextOf(buffer);
    library_.GetIDNum(buffer);
    guest->IdCardNo = TextOf(buffer);
    // The read's five entries in one append: together in the log, and written once.
    if (log_)
        log_->WriteLines(std::vector<std::string>{
            Labels().sex + sex, Labels().folk + folk, Labels().birth + guest->Birthday,
            Labels().address + guest->Address, Labels().idNumber + guest->IdCardNo});
    return guest;
}

void TVorskPolice::Log(const std::string& text) {
    if (log_) log_->WriteLine(text);
}

// Drops a final "族" from the nationality: "汉族" (BA BA D7 E5) has its last character at 2 and
// becomes "汉". In the bytes 81 D7 E5 the first two pair up and E5 stands alone, so nothing is cut.
// An empty text comes back empty.
std::string NationalityOf(const std::string& folk) {
    // Walk the GBK characters to find where the last one starts, so that a trailing byte
    // pair that only looks like "族" across a character boundary is never cut.
    std::size_t last = folk.size();
    for (std::size_t i = 0; i < folk.size();) {
        last = i;
        const auto lead = static_cast<unsigned char>(folk[i]);
        // A lead byte at the very end has no partner and counts as one byte, which keeps i within
        // the text.
        i += (lead >= 0x81 && lead <= 0xFE && i + 1 < folk.size()) ? 2 : 1;
    }
    const std::string& clan = Labels().clan;
    if (last < folk.size() && folk.compare(last, std::string::npos, clan) == 0)
        return folk.substr(0, last);
    return folk;
}

std::string GenderIdOf(const std::string& sex) {
    std::size_t begin = 0;
    std::size_t end = sex.size();
    // The cast matters: where char is signed, GBK bytes are negative and would be trimmed as
    // blanks.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (begin < end && blank(sex[begin])) ++begin;
    while (end > begin && blank(sex[end - 1])) --end;
    // " 男 " gives "0"; an empty, blank or unknown text gives "1", so the result is always a number
    // that GuestToXml accepts.
    return sex.compare(begin, end - begin, Labels().male) == 0 ? "0" : "1";
}
