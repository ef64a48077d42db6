#pragma once
// How the record store writes values into Client.mdb and reads them back: date-times as
// ISO 8601 local time text with milliseconds, code-page text as Unicode. Pure functions,
// thread-safe.

#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "DateTimeUnit.h"

// "yyyy-MM-dd HH:mm:ss.zzz", e.g. "2024-03-01 13:50:00.000" (to the nearest millisecond).
QString DateTimeToStoreText(TDateTime value);

// Reads "yyyy-MM-dd HH:mm:ss" with an optional ".zzz" (1 to 3 digits) and "T" allowed in
// place of the blank; nothing for any other text or a date that does not exist.
std::optional<TDateTime> StoreTextToDateTime(const QString& text);

// Code-page text as a Qt string. An empty text gives an empty, non-null string, so that it
// is stored as '' and not as NULL.
QString CodePageToQString(std::string_view codePage);

// A Qt string (an error text) as code-page text.
std::string QStringToCodePage(const QString& text);
