/*
 * Renders a guest as one XML string by appending elements in a fixed order, after a strict check
 * of the gender number from which the salutation is derived.
 */
#include "GuestUnit.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "XmlTextUnit.h"

namespace {
// The whole text must be the number: "-1" passes, while "", "+1", " 1" and "1 " throw, since
// from_chars skips no blanks and takes no plus sign.
int32_t DecimalInteger(const std::string& text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        throw std::invalid_argument("'" + text + "' is not a valid integer value");
    return value;
}

// Writes the value as it is, so the caller must escape any text that could hold markup.
void AppendElement(std::string& xml, std::string_view name, std::string_view value) {
    xml.append("<").append(name).append(">");
    xml.append(value);
    xml.append("</").append(name).append(">");
}
}  // namespace

std::string GuestToXml(const TGuest& guest) {
    // Computed first, so a bad GenderID throws before any XML is built. "0" gives 1 and "1" gives
    // 2; the 64-bit sum keeps 2147483647 + 1 from overflowing.
    const int64_t salutation = int64_t{DecimalInteger(guest.GenderID)} + 1;
    std::string xml = "<Guest>";
    AppendElement(xml, "RoomNo", EscapeXmlText(guest.RoomNo));
    AppendElement(xml, "EnterTime", EscapeXmlText(guest.EnterTime));
    AppendElement(xml, "IdCardTypeID", "11");
    AppendElement(xml, "IdCardNo", EscapeXmlText(guest.IdCardNo));
    AppendElement(xml, "Name", EscapeXmlText(guest.Name));
    AppendElement(xml, "Nationality", EscapeXmlText(guest.Nationality));
    AppendElement(xml, "GenderID", EscapeXmlText(guest.GenderID));
    AppendElement(xml, "SalutationID", std::to_string(salutation));
    AppendElement(xml, "CountryCode", EscapeXmlText(guest.CountryCode));
    AppendElement(xml, "ProvinceCode", EscapeXmlText(guest.ProvinceCode));
    AppendElement(xml, "Address", EscapeXmlText(guest.Address));
    AppendElement(xml, "Birthday", EscapeXmlText(guest.Birthday));
    xml += "</Guest>";
    return xml;
}
