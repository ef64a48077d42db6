/*
 * Turns date-times and code-page text into the forms the store keeps, and back. Reading a
 * date-time goes in three steps: helpers walk the text with one shared position and check its
 * shape, then the ranges are checked, and only then is the value encoded. A text that fails at any
 * step gives nothing, never a partly read time.
 */
#include "RecordStoreTextUnit.h"

#include <cstdio>

#include "CodePageUnit.h"

namespace {

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// month must be 1 to 12, since it indexes the table; the caller tests that first.
int DaysInMonth(int year, int month) {
    static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : Days[month - 1];
}

// Exactly `digits` decimal digits at pos.
bool ReadDigits(std::u16string_view text, size_t& pos, size_t digits, int& value) {
    // On failure pos and value may already have moved, so a caller has to give up and not try
    // another form.
    if (pos + digits > text.size()) return false;
    value = 0;
    for (size_t end = pos + digits; pos < end; ++pos) {
        if (text[pos] < u'0' || text[pos] > u'9') return false;
        value = value * 10 + (text[pos] - u'0');
    }
    return true;
}

bool Expect(std::u16string_view text, size_t& pos, char16_t c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

QString DateTimeToStoreText(TDateTime value) {
    const TDateTimeParts p = DecodeDateTime(value);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day,
                  p.Hour, p.Minute, p.Second, p.Millisecond);
    return QString::fromLatin1(text);
}

std::optional<TDateTime> StoreTextToDateTime(const QString& qtext) {
    // The view below points into this copy, which must live as long as it.
    const std::u16string wide = qtext.toStdU16String();
    const std::u16string_view text = wide;
    TDateTimeParts p;
    size_t pos = 0;
    if (!ReadDigits(text, pos, 4, p.Year) || !Expect(text, pos, u'-') ||
        !ReadDigits(text, pos, 2, p.Month) || !Expect(text, pos, u'-') ||
        !ReadDigits(text, pos, 2, p.Day))
        return std::nullopt;
    if (pos >= text.size() || (text[pos] != u' ' && text[pos] != u'T')) return std::nullopt;
    ++pos;
    if (!ReadDigits(text, pos, 2, p.Hour) || !Expect(text, pos, u':') ||
        !ReadDigits(text, pos, 2, p.Minute) || !Expect(text, pos, u':') ||
        !ReadDigits(text, pos, 2, p.Second))
        return std::nullopt;
    if (pos < text.size()) {
        if (!Expect(text, pos, u'.')) return std::nullopt;
        const size_t digits = text.size() - pos;
        if (digits < 1 || digits > 3 || !ReadDigits(text, pos, digits, p.Millisecond))
            return std::nullopt;
        // Scales a short fraction to milliseconds: ".5" is read as 5 and becomes 500, ".25"
        // becomes 250.
        for (size_t i = digits; i < 3; ++i) p.Millisecond *= 10;
    }
    // The month is tested before DaysInMonth is called. Hours, minutes and seconds need no lower
    // bound, as ReadDigits accepts no sign.
    if (p.Year < 1 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
        p.Day > DaysInMonth(p.Year, p.Month) || p.Hour > 23 || p.Minute > 59 || p.Second > 59)
        return std::nullopt;
    return EncodeDateTime(p);
}

QString CodePageToQString(std::string_view codePage) {
    if (codePage.empty()) return QStringLiteral("");
    return QString::fromStdU16String(FromCodePage(codePage));
}

std::string QStringToCodePage(const QString& text) { return ToCodePage(text.toStdU16String()); }
