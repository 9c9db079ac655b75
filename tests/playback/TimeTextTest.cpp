/*
 * Checks the clock text made from a time given as a fraction of a day, and the separator taken
 * from a locale's time format.
 */
#include <gtest/gtest.h>

#include "playback/TimeText.h"

using quillfen::timeSeparatorFromFormat;
using quillfen::timeText;

TEST(TimeText, SecondsAsClockText) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Rounding to milliseconds comes first and the rest of the second is then cut off: 59.9996
    // becomes 60,000 ms and shows a minute, 59.9994 becomes 59,999 ms and stays at 59. Days are
    // dropped after rounding, so 86,399.9995 wraps to midnight.
    const Case cases[] = {
        {0.0, "00:00:00"},         {205.0, "00:03:25"},    {59.9996, "00:01:00"},   // rounds to 60,000 ms
        {59.4996, "00:00:59"},     {59.9994, "00:00:59"},  {90'000.0, "01:00:00"},  // whole days dropped
        {86'399.9995, "00:00:00"}, {3'599.0, "00:59:59"},  {-61.0, "00:01:01"},     // absolute value
        {0.0005, "00:00:00"},      {36'000.0, "10:00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(timeText(c.seconds / 86400.0, ":"), c.text) << c.seconds;
}

TEST(TimeText, SeparatorIsUsedAsGivenIncludingNone) {
    EXPECT_EQ(timeText(3723.0 / 86400.0, "."), "01.02.03");
    EXPECT_EQ(timeText(3723.0 / 86400.0, ""), "010203");
}

TEST(TimeText, SeparatorFromTheLocaleFormat) {
    struct Case {
        const char* format;
        const char* separator;
    };
    // An empty separator is a real answer for "HHmmss"; the colon stands in only where the format
    // yields no usable one.
    const Case cases[] = {
        {"HH:mm:ss", ":"}, {"h:mm:ss AP", ":"}, {"HH.mm.ss", "."},
        {"HHmmss", ""},    {"HH 'h' mm", ":"},  // longer than one character
        {"ss", ":"},                            // cannot be read
        {"", ":"},
    };
    for (const Case& c : cases) EXPECT_EQ(timeSeparatorFromFormat(c.format), c.separator) << c.format;
}
