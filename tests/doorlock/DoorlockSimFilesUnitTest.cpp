// The simulated encoder's own pieces: the other door lock tests read its journal and its
// error texts, so these are checked on their own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DateTimeUnit.h"
#include "DoorlockSimFilesUnit.h"

namespace {

std::string PartsText(const TDateTimeParts& p) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Year, p.Month, p.Day,
                  p.Hour, p.Minute, p.Second, p.Millisecond);
    return text;
}

// Every second of a day, on a date the PMS sends, on the day count's first day (a time
// alone) and on a day before it, with a few milliseconds: the journal shows each date-time
// as written, never a millisecond early (12:00:00.000 as 11:59:59.999).
TEST(DoorlockSimFiles, JournalsEveryDateTimeToTheMillisecond) {
    const TDateTimeParts days[] = {{2024, 3, 1}, {1899, 12, 30}, {1899, 12, 1}, {2099, 12, 31}};
    int wrong = 0;
    for (TDateTimeParts parts : days) {
        for (int second = 0; second < 86400; ++second) {
            parts.Hour = second / 3600;
            parts.Minute = second / 60 % 60;
            parts.Second = second % 60;
            parts.Millisecond = second % 7 == 0 ? second % 1000 : 0;
            const TDateTime value = EncodeDateTime(parts);
            const std::string written = doorlock_sim::FormatDayCount(value);
            if (written != PartsText(parts) && ++wrong <= 5)
                ADD_FAILURE() << PartsText(parts) << " (" << value << ") journaled as " << written;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(doorlock_sim::FormatDayCount(45352.5), "2024-03-01 12:00:00.000");
    EXPECT_EQ(doorlock_sim::FormatDayCount(1e300), "(no date)");
}

// An error text cut to the host's buffer: whole GBK characters only (a trail byte may lie in
// the ASCII range, as in "丂"), always NUL-terminated, nothing written past the buffer.
TEST(DoorlockSimFiles, CutsAnErrorTextBetweenCharacters) {
    // 发 卡 丂 A 器, GBK
    const std::vector<std::string> characters = {"\xb7\xa2", "\xbf\xa8", "\x81\x40", "A",
                                                 "\xc6\xf7"};
    std::string text;
    for (const std::string& character : characters) text += character;
    ASSERT_EQ(doorlock_sim::Utf8ToGbk("发卡丂A器"), text);
    for (std::size_t size = 1; size <= text.size() + 2; ++size) {
        SCOPED_TRACE(size);
        std::string expected;
        for (const std::string& character : characters) {
            if (expected.size() + character.size() > size - 1) break;
            expected += character;
        }
        std::string buffer(size + 8, '#');
        doorlock_sim::CopyGbk(text, buffer.data(), size);
        EXPECT_EQ(std::string(buffer.c_str()), expected);
        EXPECT_EQ(buffer.substr(size), std::string(8, '#'));
    }
    std::string untouched(4, '#');
    doorlock_sim::CopyGbk(text, untouched.data(), 0);
    EXPECT_EQ(untouched, "####");
}

}  // namespace
