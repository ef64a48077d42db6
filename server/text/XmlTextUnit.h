#pragma once
// Values written into response documents.

#include <string>
#include <string_view>

// The value with "&" as "&amp;", "<" as "&lt;" and ">" as "&gt;"; every other byte unchanged,
// blanks at either end included. Works on code-page text byte by byte: the three bytes are
// below 0x40 and so never the second byte of a GBK character. Thread-safe.
std::string EscapeXmlText(std::string_view text);
