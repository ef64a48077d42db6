#pragma once
// Text at the widget boundary: widgets take QString, the program keeps code-page text.

#include <QString>
#include <exception>
#include <string>
#include <string_view>

#include "CodePageUnit.h"

inline QString CodePageToQString(std::string_view codePage) {
    std::u16string wide = FromCodePage(codePage);
    return QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
}

inline std::string QStringToCodePage(const QString& text) {
    return ToCodePage(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                          static_cast<size_t>(text.size())));
}

// The text a window shows for an error. Error texts are code-page text like every text
// inside the program.
inline QString ExceptionText(const std::exception& error) {
    return CodePageToQString(error.what());
}
