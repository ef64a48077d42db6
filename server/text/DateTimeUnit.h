#pragma once
// Date-times as the system counts them: a double day count since 1899-12-30 00:00, the
// fraction being the time of day (local time). Plus the process-wide clock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using TDateTime = double;

struct TDateTimeParts {
    int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};

TDateTime EncodeDateTime(const TDateTimeParts& parts);
TDateTimeParts DecodeDateTime(TDateTime value);

// (t * 1440 + minutes) / 1440
TDateTime IncMinute(TDateTime value, int64_t minutes);

// The clock everything asks for "now". Tests replace it; the program uses the system's
// local time. Thread-safe to read; SetClock is for start-up and tests only.
class TClock {
public:
    virtual ~TClock() = default;
    virtual TDateTime Now() const = 0;
};

const TClock& Clock();
// Installs a clock (not owned; must outlive its use); null restores the system clock.
void SetClock(const TClock* clock);

// The process-wide formats: the main window fixes them at creation ("yyyy-MM-dd" and
// "hh:mm:ss"). Every date-time turned into text or read from text without a format of its
// own uses them.
void SetProcessDateTimeFormats();

// "yyyy-MM-dd hh:mm:ss" (24-hour clock), e.g. "2024-03-01 14:05:09", whatever the
// process-wide formats say: the daily log's time stamp.
std::string FormatTimeStamp(TDateTime value);

// The same text written into the TimeStampBytes bytes at out, without an allocation, for
// the daily log's every entry; false, with nothing written, for a year outside 0 to 9999,
// which FormatTimeStamp writes wider.
constexpr std::size_t TimeStampBytes = 19;
bool FormatTimeStampInto(TDateTime value, char* out);

// A date-time as text in the process-wide formats, which are those of FormatTimeStamp.
std::string DateTimeToStr(TDateTime value);
// Reads the form DateTimeToStr writes (a date alone is midnight); nothing when unreadable.
// A year of one or two digits is the year ending in them from 50 years before the current
// year of Clock() to 49 after it: in 2026 "24-03-01" is 2024-03-01, "76-1-1" 1976-01-01 and
// "75-1-1" 2075-01-01; three digits are the year as written.
std::optional<TDateTime> StrToDateTime(std::string_view text);
