#pragma once
// The text rules of request documents, on code-page (GBK) text: blank runs, letter case,
// the entries of a start tag, quoted attribute values, entity references and integers.
//
// Every markup character is ASCII and no byte of a GBK double-byte character is below
// 0x40, so the rules work byte by byte; only letter case and "]" (0x5D, which can be the
// second byte of a double-byte character) need to know where characters begin.
// Pure functions of their arguments; thread-safe; none of them throws for bad input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// True when every character has a code below 33 (spaces, tabs, line ends, control
// characters); true for empty text.
bool IsBlankText(std::string_view text);

// The text without its leading and trailing characters with codes below 33.
std::string_view TrimBlanks(std::string_view text);

// Equal texts with ASCII letter case ignored; a double-byte character matches only
// itself, so 誇 (D5 46) and 說 (D5 66) stay different.
bool SameTextIgnoringCase(std::string_view left, std::string_view right);

// Where "]]>" first stands in the text at a character boundary, or npos.
std::size_t FindCDataEnd(std::string_view text);

// Splits the text of a start tag (without "<", ">" and the closing slash) into entries:
// tokens separated by space, tab, CR and LF outside double or single quotes; a token that
// begins with "=" is joined to the one before it, then a token that begins with a quote
// is joined to the one before it when that one holds "=". For an element the first entry
// is its name and each further entry an attribute as written: name, "=", quoted value.
class TTagEntries {
public:
    explicit TTagEntries(std::string_view tagText) : text_(tagText) {}

    // Moves to the next entry; false when there is none.
    bool Next();
    // The current entry; valid until the next call of Next.
    std::string_view Entry() const { return entry_; }

private:
    bool NextToken(std::string_view& token);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string_view pending_;
    bool hasPending_ = false;
    std::string joined_;
    std::string_view entry_;
};

// True when a start tag's text holds no token at all.
bool HasNoTagToken(std::string_view tagText);

// The name part of an attribute entry: everything before its first "=".
std::string_view AttributeNameOf(std::string_view entry);

// The value of an attribute entry, entity references not yet decoded: for a value part of
// two or more characters that begins with a quote, the text up to the next unpaired quote
// of that kind (two in a row stand for one; no closing quote: up to the end); otherwise
// the value part unchanged. Empty when the entry has no "=".
std::string AttributeValueOf(std::string_view entry);

// Decodes entity references left to right: "&" runs to the next ";" (none: the rest stays
// as written); &amp; &lt; &gt; &apos; &quot; (case significant) and numeric references of
// 0..254 (&#65; &#x41;) become their single byte; every other reference stays as written.
std::string DecodeXmlEntities(std::string_view text);

// Reads a whole text as a signed 32-bit integer: leading spaces, an optional sign, then
// decimal digits within the 32-bit range, or up to eight hexadecimal digits after "$",
// "x", "X", "0x" or "0X" taken as a 32-bit pattern; nothing may follow the digits.
std::optional<std::int32_t> ReadXmlInteger(std::string_view text);
