// One police exchange from the bytes a PMS sends to the bytes it gets back, with a fake
// device. The input is a small header for the device, then the wire bytes:
//
//   byte 0      what the device does: 0 no guest, 1 fails, 2 hands out a guest
//   up to NUL   the guest's twelve fields in declared order, separated by LF (code page)
//   the rest    what the PMS sends; its end closes the PMS's sending side
//
// The exchange runs through the listener's own connection code on a socket pair. What comes
// back is checked against what the PMS must see: nothing unless a whole request of at most
// MaxRequestBytes arrived; then nothing when the device failed or the guest cannot be
// rendered, else one UTF-8 response ended by one NUL whose Guest fields read back as the
// device's fields.

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CodePageUnit.h"
#include "FakePolice.h"
#include "FuzzExchange.h"
#include "GuestUnit.h"
#include "InterfacePlugUnit.h"
#include "InterfaceServerUnit.h"
#include "LogFileUnit.h"
#include "PoliceMessageHandlerUnit.h"
#include "WireUnit.h"

namespace {

using fuzz::Require;

std::array<std::string TGuest::*, 12> FieldsInOrder() {
    return {&TGuest::RoomNo,       &TGuest::EnterTime,    &TGuest::IdCardTypeID,
            &TGuest::IdCardNo,     &TGuest::Name,         &TGuest::Nationality,
            &TGuest::GenderID,     &TGuest::SalutationID, &TGuest::CountryCode,
            &TGuest::ProvinceCode, &TGuest::Address,      &TGuest::Birthday};
}

TGuest GuestFrom(std::string_view text) {
    TGuest guest;
    for (std::string TGuest::*field : FieldsInOrder()) {
        std::size_t end = text.find('\n');
        guest.*field = std::string(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return guest;
}

// The log lives in a folder of its own in memory and is removed after every exchange.
const std::string& LogFileName() {
    static const fuzz::TMemoryFolder folder("vorsk-fuzz-police");
    static const std::string name = folder.File("20240101.LOG");
    return name;
}

bool IsDecimalInteger32(const std::string& text) {
    if (text.empty()) return false;
    std::size_t digits = text[0] == '-' ? 1 : 0;
    if (digits == text.size()) return false;
    for (std::size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    try {
        long long value = std::stoll(text);
        return value >= INT32_MIN && value <= INT32_MAX;
    } catch (...) {
        return false;
    }
}

// Undoes the three escapes of a response value; false when "&", "<" or ">" stands unescaped.
bool Unescape(std::string_view value, std::string& text) {
    text.clear();
    while (!value.empty()) {
        if (value.front() == '<' || value.front() == '>') return false;
        if (value.front() != '&') {
            text += value.front();
            value.remove_prefix(1);
            continue;
        }
        if (value.starts_with("&amp;"))
            text += '&';
        else if (value.starts_with("&lt;"))
            text += '<';
        else if (value.starts_with("&gt;"))
            text += '>';
        else
            return false;
        value.remove_prefix(value.find(';') + 1);
    }
    return true;
}

// Takes "<name>" + value + "</name>" off the front of the response.
bool TakeElement(std::string_view& rest, std::string_view name, std::string& value) {
    std::string open = "<" + std::string(name) + ">";
    std::string close = "</" + std::string(name) + ">";
    if (!rest.starts_with(open)) return false;
    rest.remove_prefix(open.size());
    std::size_t end = rest.find(close);
    if (end == std::string_view::npos || !Unescape(rest.substr(0, end), value)) return false;
    rest.remove_prefix(end + close.size());
    return true;
}

void CheckGuestResponse(const std::string& received, const TGuest& guest) {
    static const std::array<std::string_view, 12> Names{
        "RoomNo",   "EnterTime",    "IdCardTypeID", "IdCardNo",     "Name",    "Nationality",
        "GenderID", "SalutationID", "CountryCode",  "ProvinceCode", "Address", "Birthday"};
    Require(!received.empty() && received.back() == '\0', "a response ends with a NUL");
    std::string_view utf8(received.data(), received.size() - 1);
    Require(utf8.find('\0') == std::string_view::npos, "one NUL only");
    Require(Utf8ToWide(utf8).has_value(), "the response is UTF-8");
    const std::string text = Utf8ToCodePage(utf8);
    std::string_view rest = text;
    Require(rest.starts_with("<PoliceResponse><Guest>"), "the response's start");
    rest.remove_prefix(23);
    auto fields = FieldsInOrder();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::string expected = ToCodePage(FromCodePage(guest.*fields[i]));
        if (fields[i] == &TGuest::IdCardTypeID) expected = "11";
        if (fields[i] == &TGuest::SalutationID)
            expected = std::to_string(std::stoll(guest.GenderID) + 1);
        std::string value;
        Require(TakeElement(rest, Names[i], value), "a field in its place, escaped");
        Require(value == expected, "a field reads back as the device gave it");
    }
    Require(rest == "</Guest></PoliceResponse>", "the response's end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 65536) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const int kind = static_cast<unsigned char>(input[0]) % 3;
    input.remove_prefix(1);
    std::size_t headerEnd = input.find('\0');
    if (headerEnd == std::string_view::npos) return 0;
    const TGuest guest = GuestFrom(input.substr(0, headerEnd));
    const std::string_view wire = input.substr(headerEnd + 1);

    police_test::TFakePolice device;
    if (kind == 1) device.Fail = true;
    if (kind == 2) device.Guest = guest;
    TLogFile log(LogFileName());
    TInterfacePlug plug;
    plug.CreateHandler = [&device, &log] {
        return std::make_unique<TPoliceMessageHandler>(&device, &log);
    };

    const std::string received = fuzz::RunExchange(plug, wire);
    std::remove(LogFileName().c_str());

    const bool wholeRequest = fuzz::HoldsWholeRequest(wire);
    Require(device.Reads == (wholeRequest ? 1 : 0), "one read per whole request, none else");
    if (!wholeRequest || kind == 1) {
        Require(received.empty(), "no response without a request or with a failed device");
        return 0;
    }
    if (kind == 0) {
        Require(received == std::string("<PoliceResponse></PoliceResponse>", 34),
                "the empty response");
        return 0;
    }
    if (!IsDecimalInteger32(guest.GenderID)) {
        Require(received.empty(), "no response for a guest that cannot be rendered");
        return 0;
    }
    CheckGuestResponse(received, guest);
    return 0;
}
