// One member card exchange from the bytes a PMS sends to the bytes it gets back, with a
// fake member card device. The input is a small header for the device, then the wire bytes:
//
//   byte 0      bit 0 a device in the slot (else an empty slot), bit 1 its write succeeds,
//               bit 2 its read succeeds, bit 3 it throws
//   up to NUL   the card the device reads: CardNo, Password, ExpireDate, GuestName and Score
//               separated by LF (code page)
//   the rest    what the PMS sends; its end closes the PMS's sending side
//
// What comes back is checked against what the PMS must see: nothing unless a whole request
// arrived; then at most one device operation, and a response only for an operation that
// ended: one UTF-8 document ended by one NUL with the eight fields in their order, the
// write's card number as the request gave it, the read card's fields as the device gave
// them (its card number reduced to digits and ASCII letters). The values Value2 to Value4
// of a write never reach the daily log.

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "BaseMemberUnit.h"
#include "CodePageUnit.h"
#include "FuzzExchange.h"
#include "LogFileUnit.h"
#include "MemberMessageHandlerUnit.h"

namespace {

using fuzz::Require;

struct TCard {
    std::string CardNo, Password, ExpireDate, GuestName, Score;
};

// Does what the header says and keeps what it was called with.
class TFuzzMember final : public TBaseMember {
public:
    void Configure() override { Call(); }
    void OpenPort() override { Call(); }
    void ClosePort() override { Call(); }
    void Reserved() override { Call(); }
    void Beep() override { Call(); }
    bool WriteCard(const std::string& cardNo, const std::string& value2, const std::string& value3,
                   const std::string& value4, int32_t) override {
        Call();
        Written = std::array<std::string, 4>{cardNo, value2, value3, value4};
        return WriteResult;
    }
    bool ReadCard(bool, std::string& cardNo, std::string& password, std::string& expireDate,
                  std::string& guestName, std::string& score, int32_t) override {
        Call();
        Require(cardNo.empty() && password.empty() && expireDate.empty() && guestName.empty() &&
                    score.empty(),
                "the read's outputs come in empty");
        Read = true;
        cardNo = Card.CardNo;
        password = Card.Password;
        expireDate = Card.ExpireDate;
        guestName = Card.GuestName;
        score = Card.Score;
        return ReadResult;
    }

    bool WriteResult = false, ReadResult = false, Fail = false;
    TCard Card;
    int Calls = 0;
    std::optional<std::array<std::string, 4>> Written;
    bool Read = false;

private:
    void Call() {
        ++Calls;
        if (Fail) throw std::runtime_error("card device exploded");
    }
};

TCard CardFrom(std::string_view text) {
    TCard card;
    for (std::string* field :
         {&card.CardNo, &card.Password, &card.ExpireDate, &card.GuestName, &card.Score}) {
        std::size_t end = text.find('\n');
        *field = std::string(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return card;
}

const std::string& LogFileName() {
    static const fuzz::TMemoryFolder folder("vorsk-fuzz-member");
    static const std::string name = folder.File("20240101.LOG");
    return name;
}

std::string ReadFile(const std::string& name) {
    std::string text;
    if (std::FILE* file = std::fopen(name.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

// What the PMS receives for a code-page field: the text through the code page and back,
// escaped.
std::string Field(const std::string& codePage) {
    std::string escaped;
    for (char c : CodePageToUtf8(codePage)) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    return escaped;
}

std::string Response(bool result, const char* success, const char* failure, const TCard& card) {
    return "<DoorResponse><RequestID></RequestID><ResultCode>" +
           std::string(result ? "200" : "500") + "</ResultCode><ResultMessage>" +
           (result ? success : failure) + "</ResultMessage><CardNo>" + Field(card.CardNo) +
           "</CardNo><ExpireDate>" + Field(card.ExpireDate) + "</ExpireDate><GuestName>" +
           Field(card.GuestName) + "</GuestName><Score>" + Field(card.Score) +
           "</Score><Password>" + Field(card.Password) + "</Password></DoorResponse>" +
           std::string(1, '\0');
}

std::string LettersAndDigits(const std::string& text) {
    std::string kept;
    for (char c : text)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) kept += c;
    return kept;
}

std::size_t Occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + 1))
        ++count;
    return count;
}

// A secret value that the request holds once, as it stands (no reference, no markup in it),
// must not be in the log. Shorter values may be part of other text by chance.
void CheckSecretsOffLog(const std::string& requestCodePage, const std::string& log,
                        const std::array<std::string, 4>& written) {
    if (requestCodePage.find('&') != std::string::npos) return;
    for (std::size_t i = 1; i < 4; ++i) {
        const std::string& secret = written[i];
        if (secret.size() < 4 || secret.find_first_not_of('*') == std::string::npos) continue;
        if (Occurrences(requestCodePage, secret) != 1) continue;
        Require(log.find(secret) == std::string::npos, "a write's secret value is not logged");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 65536) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::uint8_t flags = static_cast<std::uint8_t>(input[0]);
    input.remove_prefix(1);
    const std::size_t headerEnd = input.find('\0');
    if (headerEnd == std::string_view::npos) return 0;
    const std::string_view wire = input.substr(headerEnd + 1);

    TFuzzMember device;
    device.WriteResult = flags & 2;
    device.ReadResult = flags & 4;
    device.Fail = flags & 8;
    device.Card = CardFrom(input.substr(0, headerEnd));
    const bool hasDevice = flags & 1;
    TLogFile log(LogFileName());
    TInterfacePlug plug;
    plug.CreateHandler = [&] {
        return std::make_unique<TMemberMessageHandler>(hasDevice ? &device : nullptr, &log);
    };
    const std::string received = fuzz::RunExchange(plug, wire);
    const std::string logged = ReadFile(LogFileName());
    std::remove(LogFileName().c_str());

    Require(device.Calls <= 1, "at most one device operation");
    if (!fuzz::HoldsWholeRequest(wire)) {
        Require(received.empty() && device.Calls == 0, "nothing without a whole request");
        return 0;
    }
    if (hasDevice && device.Fail) {
        Require(received.empty(), "no response when the device throws");
        return 0;
    }
    const TCard none;
    if (device.Written) {
        TCard card;
        card.CardNo = (*device.Written)[0];
        Require(received == Response(device.WriteResult, "写卡成功", "写卡失败", card),
                "the write's response");
        CheckSecretsOffLog(Utf8ToCodePage(wire.substr(0, wire.find('\0'))), logged,
                           *device.Written);
    } else if (device.Read) {
        TCard card = device.ReadResult ? device.Card : none;
        card.CardNo = LettersAndDigits(card.CardNo);
        Require(received == Response(device.ReadResult, "读卡成功", "读卡失败", card),
                "the read's response");
    } else if (hasDevice) {
        Require(received.empty(), "no response without a device operation");
    } else {
        // An empty slot: a write answers with the request's card number, unknown here.
        Require(received.empty() || received.starts_with("<DoorResponse><RequestID></RequestID>"
                                                         "<ResultCode>500</ResultCode>"),
                "an empty slot fails");
    }
    return 0;
}
