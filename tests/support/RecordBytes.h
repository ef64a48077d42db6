#pragma once
// Bytes as the reader tests write and compare them: hexadecimal text, and a field of the
// ID card's 256-byte text record.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace vorsk::test {

// Two upper-case hexadecimal digits a byte, nothing between them.
inline std::string Hex(std::string_view bytes) {
    std::string hex;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", c);
        hex += digits;
    }
    return hex;
}

// A field of the text record: UTF-16LE, padded with blanks to its length in units.
inline std::string RecordField(std::u16string_view text, std::size_t units) {
    std::string bytes;
    for (std::size_t i = 0; i < units; ++i) {
        char16_t c = i < text.size() ? text[i] : u' ';
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

}  // namespace vorsk::test
