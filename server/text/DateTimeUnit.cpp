#include "DateTimeUnit.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

constexpr int64_t MSecsPerDay = 86'400'000;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
constexpr int64_t DaysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int& year, int& month, int& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

// 1899-12-30 counted from 1970-01-01; a constant, so that date-times built by other
// modules' static initialisers see it too.
constexpr int64_t EpochDays = DaysFromCivil(1899, 12, 30);
static_assert(EpochDays == -25569);

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
    static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : Days[month - 1];
}

class TSystemClock final : public TClock {
public:
    TDateTime Now() const override {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        return EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                               local.tm_min, local.tm_sec,
                               static_cast<int>(now.tv_nsec / 1'000'000)});
    }
};

const TSystemClock SystemClock;
std::atomic<const TClock*> InstalledClock{nullptr};

// Reads 1 to maxDigits decimal digits at pos.
bool ReadNumber(std::string_view text, size_t& pos, size_t maxDigits, int& value) {
    size_t start = pos;
    value = 0;
    while (pos < text.size() && pos - start < maxDigits && text[pos] >= '0' && text[pos] <= '9')
        value = value * 10 + (text[pos++] - '0');
    return pos > start && (pos >= text.size() || text[pos] < '0' || text[pos] > '9');
}

// The year of a date written with one or two year digits: the year ending in those digits
// that lies from 50 years before the current year of Clock() to 49 years after it.
int WindowedYear(int lastDigits) {
    const int earliest = DecodeDateTime(Clock().Now()).Year - 50;
    const int year = earliest - earliest % 100 + lastDigits;
    return year < earliest ? year + 100 : year;
}

bool Expect(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

TDateTime EncodeDateTime(const TDateTimeParts& parts) {
    const double date =
        static_cast<double>(DaysFromCivil(parts.Year, parts.Month, parts.Day) - EpochDays);
    const double time =
        (((parts.Hour * 60.0 + parts.Minute) * 60.0 + parts.Second) * 1000.0 + parts.Millisecond) /
        MSecsPerDay;
    // Before the epoch the day count is negative and the time of day still counts forward.
    return date >= 0 ? date + time : date - time;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
    // Beyond the years 1..9999 (or not a number) there is no calendar date; such a value,
    // e.g. read from a damaged record, decodes as the epoch instead of overflowing.
    if (!(std::fabs(value) < 3'000'000.0)) return {};
    const auto total = static_cast<int64_t>(std::llround(std::fabs(value) * MSecsPerDay));
    int64_t days = total / MSecsPerDay;
    int64_t msecs = total % MSecsPerDay;
    if (value < 0) days = -days;

    TDateTimeParts parts;
    CivilFromDays(days + EpochDays, parts.Year, parts.Month, parts.Day);
    parts.Hour = static_cast<int>(msecs / 3'600'000);
    msecs %= 3'600'000;
    parts.Minute = static_cast<int>(msecs / 60'000);
    msecs %= 60'000;
    parts.Second = static_cast<int>(msecs / 1000);
    parts.Millisecond = static_cast<int>(msecs % 1000);
    return parts;
}

TDateTime IncMinute(TDateTime value, int64_t minutes) {
    return (value * 1440.0 + static_cast<double>(minutes)) / 1440.0;
}

const TClock& Clock() {
    const TClock* clock = InstalledClock.load(std::memory_order_acquire);
    return clock ? *clock : SystemClock;
}

void SetClock(const TClock* clock) { InstalledClock.store(clock, std::memory_order_release); }

void SetProcessDateTimeFormats() {
    // This platform has no regional date and time formats for the program to follow: the
    // formats are "yyyy-MM-dd" and "hh:mm:ss" with "-" and ":" from the start of the process,
    // so fixing them changes nothing and later changes of the system's settings cannot
    // reach them.
}

std::string DateTimeToStr(TDateTime value) { return FormatTimeStamp(value); }

namespace {

void PutDigits(char* at, int value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

bool FormatTimeStampInto(TDateTime value, char* out) {
    const TDateTimeParts parts = DecodeDateTime(value);
    if (parts.Year < 0 || parts.Year > 9999) return false;
    PutDigits(out, parts.Year, 4);
    out[4] = '-';
    PutDigits(out + 5, parts.Month, 2);
    out[7] = '-';
    PutDigits(out + 8, parts.Day, 2);
    out[10] = ' ';
    PutDigits(out + 11, parts.Hour, 2);
    out[13] = ':';
    PutDigits(out + 14, parts.Minute, 2);
    out[16] = ':';
    PutDigits(out + 17, parts.Second, 2);
    return true;
}

std::string FormatTimeStamp(TDateTime value) {
    char stamp[TimeStampBytes];
    if (FormatTimeStampInto(value, stamp)) return std::string(stamp, TimeStampBytes);
    const TDateTimeParts parts = DecodeDateTime(value);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.Year, parts.Month,
                  parts.Day, parts.Hour, parts.Minute, parts.Second);
    return text;
}

std::optional<TDateTime> StrToDateTime(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);

    TDateTimeParts parts;
    size_t pos = 0;
    if (!ReadNumber(text, pos, 4, parts.Year)) return std::nullopt;
    if (pos <= 2) parts.Year = WindowedYear(parts.Year);
    if (!Expect(text, pos, '-') || !ReadNumber(text, pos, 2, parts.Month) ||
        !Expect(text, pos, '-') || !ReadNumber(text, pos, 2, parts.Day))
        return std::nullopt;
    if (parts.Year < 1 || parts.Month < 1 || parts.Month > 12 || parts.Day < 1 ||
        parts.Day > DaysInMonth(parts.Year, parts.Month))
        return std::nullopt;

    if (pos < text.size()) {
        if (!Expect(text, pos, ' ')) return std::nullopt;
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (!ReadNumber(text, pos, 2, parts.Hour) || !Expect(text, pos, ':') ||
            !ReadNumber(text, pos, 2, parts.Minute))
            return std::nullopt;
        if (pos < text.size() &&
            (!Expect(text, pos, ':') || !ReadNumber(text, pos, 2, parts.Second)))
            return std::nullopt;
        if (pos != text.size() || parts.Hour > 23 || parts.Minute > 59 || parts.Second > 59)
            return std::nullopt;
    }
    return EncodeDateTime(parts);
}
