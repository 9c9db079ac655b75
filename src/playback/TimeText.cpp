#include "playback/TimeText.h"

#include <QLocale>
#include <cmath>
#include <cstdint>

namespace quillfen {

QString timeText(double fractionOfDay, const QString& separator) {
    // Extended precision, so that the product's own rounding in double cannot move it to another whole
    // millisecond (59.9996 s gives 60,000 ms); nearbyintl rounds halves to even in the default mode.
    const long double msExact = static_cast<long double>(fractionOfDay) * 86'400'000.0L;
    if (!std::isfinite(msExact)) return QString();
    long double ms = std::fabs(std::nearbyintl(msExact));
    ms = std::fmod(ms, 86'400'000.0L);
    const auto total = static_cast<std::int64_t>(ms);
    const auto two = [](std::int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(total / 3'600'000) + separator + two(total / 60'000 % 60) + separator + two(total / 1000 % 60);
}

QString timeSeparatorFromFormat(const QString& timeFormat) {
    const QString colon = QStringLiteral(":");
    const auto isHour = [](QChar c) { return c == u'h' || c == u'H'; };
    qsizetype i = 0;
    while (i < timeFormat.size() && !isHour(timeFormat[i])) ++i;
    if (i == timeFormat.size()) return colon;
    while (i < timeFormat.size() && isHour(timeFormat[i])) ++i;
    const qsizetype start = i;
    while (i < timeFormat.size() && timeFormat[i] != u'm') ++i;
    if (i == timeFormat.size()) return colon;
    const QString between = timeFormat.mid(start, i - start);
    if (between.size() > 1) return colon;
    return between;
}

QString systemTimeSeparator() {
    return timeSeparatorFromFormat(QLocale::system().timeFormat(QLocale::LongFormat));
}

}  // namespace quillfen
