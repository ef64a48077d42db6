/*
 * Checks the conversions between calendar parts, a day count held as a double, and text, together
 * with the clock that supplies the current time. The tests run over tables: a literal is encoded,
 * moved or parsed, the result is decoded, and the parts are compared field by field. The clock
 * installed with SetClock is shared by the whole process, so a test that installs its own puts
 * nullptr back before that clock object goes out of scope. Short years in a text are read against
 * this clock, which ties the parsing tests to it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>

#include "DateTimeUnit.h"

namespace {

// Milliseconds count too, so a value that decodes one millisecond off is a different date-time
// here.
bool SameParts(const TDateTimeParts& a, const TDateTimeParts& b) {
    return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
           a.Minute == b.Minute && a.Second == b.Second && a.Millisecond == b.Millisecond;
}

// Fields are not padded: 2024-03-01 14:05:09 shows as 2024-3-1 14:5:9.0. The text serves failure
// messages and traces, not expected values.
std::string Show(const TDateTimeParts& p) {
    return std::to_string(p.Year) + "-" + std::to_string(p.Month) + "-" + std::to_string(p.Day) +
           " " + std::to_string(p.Hour) + ":" + std::to_string(p.Minute) + ":" +
           std::to_string(p.Second) + "." + std::to_string(p.Millisecond);
}

TEST(DateTimeTest, DayCountFromTheEpochAndBack) {
    // In -1.5 the whole part -1 is 1899-12-29 and the fraction 0.5 is noon of that day. Plain
    // subtraction from the epoch would give noon of 28 December instead.
    const struct {
        TDateTimeParts parts;
        double value;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
        {{1899, 12, 31, 0, 0, 0, 0}, 1.0},
        {{1900, 1, 1, 18, 0, 0, 0}, 2.75},
        {{1899, 12, 29, 12, 0, 0, 0}, -1.5},  // before the epoch the time still counts forward
        {{2024, 2, 29, 0, 0, 0, 0}, 45351.0},
        {{2024, 3, 1, 14, 5, 9, 0}, 45352.0 + (14 * 3600 + 5 * 60 + 9) / 86400.0},
        {{2000, 2, 29, 23, 59, 59, 999}, 36585.0 + 86399.999 / 86400.0},
        {{9999, 12, 31, 23, 59, 59, 0}, 2958465.0 + 86399.0 / 86400.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.parts));
        // 1e-9 of a day is about 0.09 ms, so an encoding that is off by a whole millisecond (about
        // 1.16e-8) fails.
        EXPECT_NEAR(EncodeDateTime(c.parts), c.value, 1e-9);
        // Decodes the literal, not the result of the encoding above, so two errors that cancel
        // each other out cannot pass.
        EXPECT_TRUE(SameParts(DecodeDateTime(c.value), c.parts)) << Show(DecodeDateTime(c.value));
    }
}

TEST(DateTimeTest, ValueWithoutCalendarDateDecodesAsTheEpoch) {
    // Converting such a double to an integer type is undefined in C++, so decoding needs a range
    // check first. NaN makes every ordering comparison false, so a check that only asks "too low
    // or too high" would let it through.
    for (double value : {1e300, -1e300, std::nan(""), HUGE_VAL}) {
        SCOPED_TRACE(value);
        EXPECT_TRUE(SameParts(DecodeDateTime(value), TDateTimeParts{}));
    }
}

// A stored date-time is a day count with the time of day as a fraction, which a double
// cannot hold exactly: decoding rounds to the millisecond. Cutting the fraction instead
// would show about one second in nine one second early (00:00:07 as 00:00:06).
TEST(DateTimeTest, EverySecondOfADayDecodesAsItself) {
    const struct {
        TDateTimeParts date;
        double days;
    } days[] = {
        {{1899, 12, 30}, 0.0},
        {{2024, 3, 1}, 45352.0},
        {{9999, 12, 31}, 2958465.0},
    };
    for (const auto& day : days) {
        int wrong = 0;
        for (int second = 0; second < 86400; ++second) {
            TDateTimeParts parts = day.date;
            // Second 50709 gives hour 14, minute 845 % 60 = 5 and second 9.
            parts.Hour = second / 3600;
            parts.Minute = second / 60 % 60;
            parts.Second = second % 60;
            // The divisor must be a double: an integer division would give 0 for every second of
            // the day.
            const double value = day.days + second / 86400.0;
            // The fraction computed here and the one from EncodeDateTime may differ in their last
            // bits; both have to decode to the same second.
            for (TDateTimeParts decoded :
                 {DecodeDateTime(value), DecodeDateTime(EncodeDateTime(parts))}) {
                // The count goes up only on a mismatch, because && stops before it otherwise. All
                // mismatches are counted, but the first three of a day are printed; a general
                // error would otherwise print up to 172800 messages per date.
                if (!SameParts(decoded, parts) && ++wrong <= 3)
                    ADD_FAILURE() << Show(parts) << " decodes as " << Show(decoded);
            }
        }
        EXPECT_EQ(wrong, 0) << Show(day.date);
    }
    EXPECT_EQ(DateTimeToStr(45352.0 + 7 / 86400.0), "2024-03-01 00:00:07");
}

TEST(DateTimeTest, MovingByMinutesCrossesDaysMonthsAndYears) {
    // 525600 minutes are 365 days. Forward from 2024-03-01 that is the same date a year later;
    // backward it crosses 29 February 2024 and ends on 2023-03-02.
    const struct {
        TDateTimeParts start;
        int64_t minutes;
        TDateTimeParts moved;
    } cases[] = {
        {{2024, 3, 1, 0, 10, 0, 0}, 0, {2024, 3, 1, 0, 10, 0, 0}},
        {{2024, 3, 1, 0, 10, 0, 0}, 7, {2024, 3, 1, 0, 17, 0, 0}},
        {{2024, 3, 1, 0, 10, 0, 0}, -30, {2024, 2, 29, 23, 40, 0, 0}},
        {{2024, 3, 1, 0, 10, 0, 0}, 1440, {2024, 3, 2, 0, 10, 0, 0}},
        {{2023, 2, 28, 23, 50, 0, 0}, 10, {2023, 3, 1, 0, 0, 0, 0}},
        {{2023, 12, 31, 23, 59, 0, 0}, 1, {2024, 1, 1, 0, 0, 0, 0}},
        {{2024, 1, 1, 0, 0, 0, 0}, -1, {2023, 12, 31, 23, 59, 0, 0}},
        {{2024, 3, 1, 14, 5, 9, 0}, 61, {2024, 3, 1, 15, 6, 9, 0}},
        {{2024, 3, 1, 12, 0, 0, 0}, 525600, {2025, 3, 1, 12, 0, 0, 0}},
        {{2024, 3, 1, 12, 0, 0, 0}, -525600, {2023, 3, 2, 12, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.start) + " moved by " + std::to_string(c.minutes));
        // The comparison includes milliseconds, so whatever error the move adds must be small
        // enough to vanish when decoding rounds.
        const TDateTimeParts moved = DecodeDateTime(IncMinute(EncodeDateTime(c.start), c.minutes));
        EXPECT_TRUE(SameParts(moved, c.moved)) << Show(moved);
    }
}

TEST(DateTimeTest, TextFormReadsBackAsTheSameDateTime) {
    SetProcessDateTimeFormats();
    const TDateTime value = EncodeDateTime({2024, 3, 1, 14, 5, 9, 0});
    EXPECT_EQ(DateTimeToStr(value), "2024-03-01 14:05:09");
    EXPECT_EQ(DateTimeToStr(EncodeDateTime({987, 1, 2, 3, 4, 5, 0})), "0987-01-02 03:04:05");

    // Blanks around the text, single digits and missing seconds are accepted; a missing part of
    // the time reads as zero.
    const struct {
        const char* text;
        TDateTimeParts parts;
    } readable[] = {
        {"2024-03-01 14:05:09", {2024, 3, 1, 14, 5, 9, 0}},
        {"2024-03-01", {2024, 3, 1, 0, 0, 0, 0}},
        {" 2024-3-1 4:05 ", {2024, 3, 1, 4, 5, 0, 0}},
        {"2024-02-29 23:59:59", {2024, 2, 29, 23, 59, 59, 0}},
    };
    for (const auto& c : readable) {
        SCOPED_TRACE(c.text);
        auto parsed = StrToDateTime(c.text);
        // Ends the test on failure, since dereferencing an empty optional below would be
        // undefined.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_TRUE(SameParts(DecodeDateTime(*parsed), c.parts)) << Show(DecodeDateTime(*parsed));
    }

    // Impossible dates and times are refused, not carried over into the next day or month, and so
    // is text left over after a valid beginning.
    const char* const unreadable[] = {
        "",
        "abc",
        "20240301",
        "2024-02-30",
        "2023-02-29",
        "2024-13-01",
        "2024-00-10",
        "2024-03-01 24:00:00",
        "2024-03-01 12:60:00",
        "2024-03-01 12:00:60",
        "2024-03-01T14:05:09",
        "2024-03-01 14:05:09x",
        "2024-03-01 14",
        "2024/03/01 14:05:09",
        "12024-03-01",
    };
    for (const char* text : unreadable) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(StrToDateTime(text).has_value());
    }
}

class TFixedClock final : public TClock {
public:
    explicit TFixedClock(TDateTime value) : value_(value) {}
    TDateTime Now() const override { return value_; }

private:
    TDateTime value_;
};

TEST(DateTimeTest, ClockIsReplaceableAndDefaultsToLocalTime) {
    TFixedClock fixed(EncodeDateTime({2024, 3, 1, 14, 5, 9, 0}));
    SetClock(&fixed);
    // The same address comes back: SetClock keeps the pointer, so the clock object must live as
    // long as it is installed.
    EXPECT_EQ(&Clock(), &fixed);
    EXPECT_EQ(DateTimeToStr(Clock().Now()), "2024-03-01 14:05:09");
    SetClock(nullptr);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // std::tm counts years from 1900 and months from 0, hence the two additions.
    const TDateTime expected =
        EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, 0});
    // Local time, not UTC: within an hour of what the C library calls local time.
    EXPECT_LT(std::fabs(Clock().Now() - expected), 1.0 / 24);
}

// A year of one or two digits is placed in the hundred years around the current year of
// the clock: from 50 years before it to 49 after it.
TEST(DateTimeTest, ShortYearsLieAroundTheCurrentYear) {
    // With the clock in 2026 the range is 1976 to 2075, so 76 gives 1976 and 75 gives 2075; in
    // 2099 it is 2049 to 2148. Three or more digits are taken literally: 024 is the year 24.
    const struct {
        int clockYear;
        const char* text;
        int year;
    } cases[] = {
        {2026, "24-03-01", 2024},   {2026, "76-03-01", 1976},       {2026, "75-03-01", 2075},
        {2026, "1-1-1", 2001},      {2026, "00-01-01", 2000},       {2026, "99-12-31", 1999},
        {2024, "74-03-01", 1974},   {2024, "73-03-01", 2073},       {2099, "48-01-01", 2148},
        {2099, "49-01-01", 2049},   {2026, "024-03-01", 24},        {2026, "0024-03-01", 24},
        {2026, "2024-03-01", 2024}, {2026, " 24-2-29 14:05", 2024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.clockYear) + " " + c.text);
        TFixedClock clock(EncodeDateTime({c.clockYear, 6, 15, 12, 0, 0, 0}));
        SetClock(&clock);
        const auto parsed = StrToDateTime(c.text);
        // Done before the assertion: a failing ASSERT_TRUE returns at once and would leave a
        // destroyed clock installed.
        SetClock(nullptr);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(DecodeDateTime(*parsed).Year, c.year);
    }
    TFixedClock clock(EncodeDateTime({2026, 6, 15, 12, 0, 0, 0}));
    SetClock(&clock);
    EXPECT_FALSE(StrToDateTime("23-02-29").has_value());  // 2023 has no 29 February
    SetClock(nullptr);
}

}  // namespace
