#pragma once

#include <QString>

namespace quillfen {

// "hh:mm:ss" for a time given as a fraction of a day: rounded to whole milliseconds (halves to even),
// absolute value, whole days dropped, seconds truncated.
QString timeText(double fractionOfDay, const QString& separator);

// The separator to use, from a locale's time format such as "HH:mm:ss": what stands between the hours and
// the minutes when it is one character, nothing when it is empty, and a colon when it is longer or the
// format has no hours followed by minutes.
QString timeSeparatorFromFormat(const QString& timeFormat);

// The user locale's separator, read once by the caller at start-up.
QString systemTimeSeparator();

}  // namespace quillfen
