#include "engine/PulseClock.h"

#include <algorithm>

namespace quillfen::engine {

std::uint64_t heardFrames(const ClockReport& report, unsigned rate, std::size_t frameBytes, bool paused,
                          std::uint64_t written, std::uint64_t before) {
    constexpr std::int64_t kUsecPerSecond = 1000000;
    const std::int64_t read =
        std::max<std::int64_t>(report.readIndex, 0) / static_cast<std::int64_t>(frameBytes);
    // Frames times microseconds, so that the read index and the time add up before anything is rounded.
    std::int64_t scaled = read * kUsecPerSecond;
    if (!paused) {
        std::int64_t usec = report.playing ? static_cast<std::int64_t>(report.sinceReportUsec) : 0;
        usec -= static_cast<std::int64_t>(report.sinkUsec);
        scaled += usec * static_cast<std::int64_t>(rate);
    }
    const auto now = static_cast<std::uint64_t>(std::max<std::int64_t>(scaled, 0) / kUsecPerSecond);
    return std::min(std::max(now, before), written);
}

}  // namespace quillfen::engine
