#pragma once
// The one place that converts between the program's text forms.
//
// Code-page text: GBK (code page 936) bytes in a std::string; every text inside the
// programs is code-page text. Wide text: UTF-16 in a std::u16string. The wire carries UTF-8.
// All functions are thread-safe and never throw for bad input.

#include <optional>
#include <string>
#include <string_view>

// Wide text to code-page text; a character without a GBK form becomes "?".
std::string ToCodePage(std::u16string_view wide);

// Code-page text to wide text; a byte sequence that is not GBK becomes U+FFFD.
std::u16string FromCodePage(std::string_view codePage);

// Strict UTF-8 decoding: nothing when the bytes are not valid UTF-8 (cut-off sequences,
// overlong forms, surrogates included).
std::optional<std::u16string> Utf8ToWide(std::string_view utf8);

// Wide text to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(std::u16string_view wide);

// Code-page text to UTF-8, through wide text.
std::string CodePageToUtf8(std::string_view codePage);

// UTF-8 to code-page text; invalid UTF-8 gives "?" for each bad byte.
std::string Utf8ToCodePage(std::string_view utf8);

// The system's own texts are UTF-8 literals in the source; Cp turns one into code-page text.
// Example: LogFile->WriteLine(Cp("收到消息: ") + ...).
inline std::string Cp(std::string_view utf8Literal) { return Utf8ToCodePage(utf8Literal); }
