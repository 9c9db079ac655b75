#pragma once

#include <QString>

namespace quillfen {

// "hh:mm:ss" for a time given as a fraction of a day: rounded to whole milliseconds (halves to even),
// absolute value, whole days dropped, seconds truncated.
QString timeText(double fractionOfDay, const QString& separator);

// The separator to use, from a locale's time format such as "HH:mm:ss": the first character of what
// stands between the hours and the minutes; a colon when that is longer than one character or cannot
// be found; nothing when it is empty.
QString timeSeparatorFromFormat(const QString& timeFormat);

// The user locale's separator, read once by the caller at start-up.
QString systemTimeSeparator();

}  // namespace quillfen
