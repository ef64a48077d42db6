/*
 * Builds the escaped copy in one pass over the input bytes, so the ampersand that begins an
 * inserted escape is never itself escaped again.
 */
#include "XmlTextUnit.h"

std::string EscapeXmlText(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
                break;
        }
    }
    return escaped;
}
