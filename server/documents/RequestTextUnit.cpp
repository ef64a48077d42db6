/*
 * Cuts the text of start tags into names and values, and turns written values into plain text or
 * integers. A tag's text goes through TTagEntries, and AttributeNameOf and AttributeValueOf split
 * each entry at its first "=". AttributeValueOf leaves entity references alone, so a quote written
 * as &quot; cannot end the value; DecodeXmlEntities is a separate, later step. TTagEntries alone
 * keeps state between calls. Input that does not fit gives false, npos, an empty optional or text
 * left as written.
 */
#include "RequestTextUnit.h"

#include <cstring>

namespace {

// The cast matters where char is signed: the bytes of double-byte characters would be negative
// there and pass for blanks.
bool IsBelow33(char c) { return static_cast<unsigned char>(c) < 33; }

// Narrower than IsBelow33: any other control character is part of a tag token.
bool IsTagBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsQuote(char c) { return c == '"' || c == '\''; }

// The first byte of a GBK double-byte character.
bool IsLeadByte(char c) { return static_cast<unsigned char>(c) >= 0x81; }

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte a numeric reference stands for ("#65", "#x41" without "&" and ";"), or
// nothing when it is not one or its number is above 254.
std::optional<char> NumericReferenceByte(std::string_view reference) {
    // Two characters at least, so digits[0] exists below; "#x" passes here and is refused once its
    // digits prove empty.
    if (reference.size() < 2 || reference[0] != '#') return std::nullopt;
    std::string_view digits = reference.substr(1);
    int base = 10;
    if (digits[0] == 'x' || digits[0] == 'X') {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        int digit = HexDigitValue(c);
        if (digit < 0 || digit >= base) return std::nullopt;
        // The value is at most 254 before each step, so it never exceeds 254 * 16 + 15 = 4079,
        // however many digits follow.
        if (value <= 254) value = value * base + digit;  // past 254 only validity matters
    }
    if (value > 254) return std::nullopt;
    return static_cast<char>(value);
}

}  // namespace

bool IsBlankText(std::string_view text) {
    for (char c : text)
        if (!IsBelow33(c)) return false;
    return true;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBelow33(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBelow33(text.back())) text.remove_suffix(1);
    return text;
}

bool SameTextIgnoringCase(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    if (left == right) return true;
    for (std::size_t i = 0; i < left.size(); ++i) {
        // Testing left alone is enough: a lead byte standing only in right fails the single-byte
        // comparison, as AsciiLower changes nothing but A to Z.
        if (IsLeadByte(left[i]) && i + 1 < left.size()) {
            if (left[i] != right[i] || left[i + 1] != right[i + 1]) return false;
            ++i;
        } else if (AsciiLower(left[i]) != AsciiLower(right[i])) {
            return false;
        }
    }
    return true;
}

std::size_t FindCDataEnd(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsLeadByte(text[i])) {
            // Steps over the second byte too. In the bytes 81 5D 5D 3E the first 5D belongs to the
            // character, so no end is found; without the step the result would be 1.
            ++i;
        } else if (text[i] == ']' && text.substr(i, 3) == "]]>") {
            return i;
        }
    }
    return std::string_view::npos;
}

// A token handed out is never empty, so Next may read token[0]. A quote can open in the middle of
// a token, which keeps a="x y" whole; an unclosed one runs to the end of the text.
bool TTagEntries::NextToken(std::string_view& token) {
    while (pos_ < text_.size() && IsTagBlank(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) return false;
    std::size_t start = pos_;
    char quote = 0;
    for (; pos_ < text_.size(); ++pos_) {
        char c = text_[pos_];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (IsQuote(c)) {
            quote = c;
        } else if (IsTagBlank(c)) {
            break;
        }
    }
    token = text_.substr(start, pos_ - start);
    return true;
}

// Reads one token too far to learn whether the entry goes on, and keeps that token in pending_ for
// the next call. From a = "1" b the first call joins three tokens into a="1" and holds back b,
// which the second call returns.
bool TTagEntries::Next() {
    std::string_view token;
    if (hasPending_) {
        token = pending_;
        hasPending_ = false;
    } else if (!NextToken(token)) {
        return false;
    }
    entry_ = token;
    bool holdsEquals = token.find('=') != std::string_view::npos;
    bool joining = false;
    while (NextToken(token)) {
        if (token[0] != '=' && !(IsQuote(token[0]) && holdsEquals)) {
            pending_ = token;
            hasPending_ = true;
            break;
        }
        if (!joining) {
            joined_.assign(entry_);
            joining = true;
        }
        joined_.append(token);
        // Set again after every append, since growing joined_ can move its buffer and leave the
        // old view dangling.
        entry_ = joined_;
        holdsEquals = holdsEquals || token.find('=') != std::string_view::npos;
    }
    return true;
}

bool HasNoTagToken(std::string_view tagText) {
    for (char c : tagText)
        if (!IsTagBlank(c)) return false;
    return true;
}

std::string_view AttributeNameOf(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

std::string AttributeValueOf(std::string_view entry) {
    std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) return {};
    std::string_view value = entry.substr(equals + 1);
    if (value.size() < 2 || !IsQuote(value[0])) return std::string(value);
    char quote = value[0];
    std::string unquoted;
    unquoted.reserve(value.size());
    for (std::size_t i = 1; i < value.size(); ++i) {
        if (value[i] == quote) {
            if (i + 1 < value.size() && value[i + 1] == quote) {
                // Skips the first quote of a pair, and the push below adds the second: 'it''s'
                // gives it's.
                ++i;
            } else {
                break;
            }
        }
        unquoted.push_back(value[i]);
    }
    return unquoted;
}

std::string DecodeXmlEntities(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t ampersand = text.find('&', pos);
        std::size_t semicolon =
            ampersand == std::string_view::npos ? ampersand : text.find(';', ampersand + 1);
        if (semicolon == std::string_view::npos) {
            decoded.append(text.substr(pos));
            break;
        }
        decoded.append(text.substr(pos, ampersand - pos));
        std::string_view reference = text.substr(ampersand + 1, semicolon - ampersand - 1);
        if (reference == "amp") {
            decoded.push_back('&');
        } else if (reference == "lt") {
            decoded.push_back('<');
        } else if (reference == "gt") {
            decoded.push_back('>');
        } else if (reference == "apos") {
            decoded.push_back('\'');
        } else if (reference == "quot") {
            decoded.push_back('"');
        } else if (auto byte = NumericReferenceByte(reference)) {
            // The condition tests the optional, not the byte, so &#0; adds a NUL character to the
            // text.
            decoded.push_back(*byte);
        } else {
            decoded.append(text.substr(ampersand, semicolon + 1 - ampersand));
        }
        // Goes on behind the reference and never rereads decoded output, so &amp;lt; becomes &lt;
        // and not "<".
        pos = semicolon + 1;
    }
    return decoded;
}

std::optional<std::int32_t> ReadXmlInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        i += 1;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    std::string_view digits = text.substr(i);
    // Refuses empty text, spaces alone, a lone sign and a bare prefix such as "0x".
    if (digits.empty()) return std::nullopt;
    if (hex) {
        // Leading zeros count as digits here, so nine digits are refused even when the number is
        // small.
        if (digits.size() > 8) return std::nullopt;
        std::uint32_t pattern = 0;
        for (char c : digits) {
            int digit = HexDigitValue(c);
            if (digit < 0) return std::nullopt;
            pattern = pattern << 4 | static_cast<std::uint32_t>(digit);
        }
        // Unsigned negation wraps without overflow: "-$1" becomes the pattern FFFFFFFF, which is
        // -1.
        if (negative) pattern = 0u - pattern;
        return static_cast<std::int32_t>(pattern);
    }
    constexpr std::int64_t limit = std::int64_t{1} << 31;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        if (value <= limit) value = value * 10 + (c - '0');  // past the limit only validity matters
    }
    if (negative) value = -value;
    // The sign is applied before this check, so -2147483648 is accepted while 2147483648 is not.
    if (value < -limit || value >= limit) return std::nullopt;
    return static_cast<std::int32_t>(value);
}
