#include "CodePageUnit.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// An iconv conversion descriptor. iconv_t keeps shift state and must not be shared across
// threads, so each thread keeps its own (Converter below) and resets it before each use.
class TIconv {
public:
    TIconv(const char* to, const char* from) : handle_(iconv_open(to, from)) {
        if (handle_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv_open failed: ") + from + " to " + to);
    }
    ~TIconv() { iconv_close(handle_); }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;

    void Reset() { iconv(handle_, nullptr, nullptr, nullptr, nullptr); }

    // Converts as much as possible; returns false at an invalid or incomplete input
    // sequence, leaving in/inLeft at it. Output is appended to out.
    bool Convert(const char*& in, size_t& inLeft, std::string& out) {
        char buffer[4096];
        while (inLeft > 0) {
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            size_t rc = iconv(handle_, const_cast<char**>(&in), &inLeft, &outPtr, &outLeft);
            out.append(buffer, outPtr - buffer);
            if (rc == static_cast<size_t>(-1)) {
                if (errno == E2BIG) continue;
                return false;
            }
        }
        return true;
    }

private:
    iconv_t handle_;
};

std::string_view AsBytes(std::u16string_view wide) {
    return {reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t)};
}

enum class TDirection { WideToCodePage, CodePageToWide };

// Opening a descriptor costs more than a short conversion: one per thread and direction.
TIconv& Converter(TDirection direction) {
    thread_local TIconv toCodePage("GBK", "UTF-16LE");
    thread_local TIconv toWide("UTF-16LE", "GBK");
    TIconv& converter = direction == TDirection::WideToCodePage ? toCodePage : toWide;
    converter.Reset();
    return converter;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Appends the code-page form of the wide text; a character without one becomes "?".
void AppendCodePage(std::u16string_view wide, std::string& out) {
    TIconv& conv = Converter(TDirection::WideToCodePage);
    // Convert character by character where iconv refuses, so that each character
    // without a GBK form becomes exactly one "?".
    std::string_view bytes = AsBytes(wide);
    const char* in = bytes.data();
    size_t inLeft = bytes.size();
    while (!conv.Convert(in, inLeft, out)) {
        size_t consumed = 2;
        if (inLeft >= 4) {
            char16_t first, second;
            std::memcpy(&first, in, 2);
            std::memcpy(&second, in + 2, 2);
            if (IsHighSurrogate(first) && IsLowSurrogate(second)) consumed = 4;
        }
        if (inLeft < consumed) consumed = inLeft;
        out.push_back('?');
        in += consumed;
        inLeft -= consumed;
    }
}

// Appends the wide form of the code-page text; a byte that does not begin a GBK character
// becomes U+FFFD.
void AppendWide(std::string_view codePage, std::u16string& wide) {
    TIconv& conv = Converter(TDirection::CodePageToWide);
    std::string out;
    out.reserve(codePage.size() * 2);
    const char* in = codePage.data();
    size_t inLeft = codePage.size();
    while (!conv.Convert(in, inLeft, out)) {
        out.append("\xFD\xFF", 2);  // U+FFFD in UTF-16LE
        ++in;
        --inLeft;
    }
    std::size_t old = wide.size();
    wide.resize(old + out.size() / 2);
    std::memcpy(wide.data() + old, out.data(), out.size() / 2 * 2);
}

}  // namespace

std::string ToCodePage(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size() * 2);
    // ASCII is the same in GBK and is copied as it is; iconv converts the runs beyond it.
    std::size_t pos = 0;
    while (pos < wide.size()) {
        std::size_t ascii = pos;
        for (; ascii + 8 <= wide.size(); ascii += 8) {
            char16_t any = 0;
            for (std::size_t i = 0; i < 8; ++i) any |= wide[ascii + i];
            if (any >= 0x80) break;
        }
        while (ascii < wide.size() && wide[ascii] < 0x80) ++ascii;
        std::size_t old = out.size();
        std::size_t count = ascii - pos;
        out.resize(old + count);
        char* to = out.data() + old;
        const char16_t* from = wide.data() + pos;
        for (std::size_t i = 0; i < count; ++i) to[i] = static_cast<char>(from[i]);
        pos = ascii;
        std::size_t end = pos;
        while (end < wide.size() && wide[end] >= 0x80) ++end;
        if (end > pos) AppendCodePage(wide.substr(pos, end - pos), out);
        pos = end;
    }
    return out;
}

std::u16string FromCodePage(std::string_view codePage) {
    std::u16string out;
    out.reserve(codePage.size());
    // A byte below 0x80 that follows another one always stands alone (a double-byte
    // character ends with its second byte), so iconv converts only the runs from a byte
    // of 0x80 or more up to the first such pair, and the rest is copied as it is.
    auto isAscii = [&](std::size_t i) { return static_cast<unsigned char>(codePage[i]) < 0x80; };
    std::size_t pos = 0;
    while (pos < codePage.size()) {
        std::size_t ascii = pos;
        while (ascii < codePage.size() && isAscii(ascii)) ++ascii;
        std::size_t old = out.size();
        out.resize(old + (ascii - pos));
        for (char16_t* to = out.data() + old; pos < ascii; ++pos)
            *to++ = static_cast<char16_t>(codePage[pos]);
        if (pos == codePage.size()) break;
        std::size_t end = pos + 1;
        while (end < codePage.size() && !(isAscii(end) && isAscii(end - 1))) ++end;
        AppendWide(codePage.substr(pos, end - pos), out);
        pos = end;
    }
    return out;
}

std::optional<std::u16string> Utf8ToWide(std::string_view utf8) {
    // Validated by hand: iconv accepts some forms (e.g. surrogates) that UTF-8 forbids.
    std::u16string wide;
    wide.reserve(utf8.size());
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* end = p + utf8.size();
    while (p < end) {
        unsigned char lead = *p;
        char32_t cp;
        int extra;
        if (lead < 0x80) {
            cp = lead;
            extra = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            cp = lead & 0x1F;
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0F;
            extra = 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07;
            extra = 3;
        } else {
            return std::nullopt;
        }
        if (end - p <= extra) {
            if (extra > 0) return std::nullopt;
        }
        for (int i = 1; i <= extra; ++i) {
            unsigned char c = p[i];
            if ((c & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(cp));
        }
        p += extra + 1;
    }
    return wide;
}

std::string WideToUtf8(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size() * 3);
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t cp = wide[i];
        if (IsHighSurrogate(wide[i]) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(wide[i]) || IsLowSurrogate(wide[i])) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string CodePageToUtf8(std::string_view codePage) { return WideToUtf8(FromCodePage(codePage)); }

std::string Utf8ToCodePage(std::string_view utf8) {
    if (auto wide = Utf8ToWide(utf8)) return ToCodePage(*wide);
    // Not valid UTF-8: convert every valid character and give "?" for each byte that does not
    // begin one.
    std::u16string wide;
    wide.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[pos]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::optional<std::u16string> character;
        if (pos + length <= utf8.size()) character = Utf8ToWide(utf8.substr(pos, length));
        if (character) {
            wide += *character;
            pos += length;
        } else {
            wide.push_back(u'?');
            ++pos;
        }
    }
    return ToCodePage(wide);
}
