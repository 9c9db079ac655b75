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
    // The time since moves the clock on between reports (PipeWire reads a graph cycle at a time and names
    // no latency), but not onto the last frame before the server has read it: a starved server still holds
    // the stream's end, and a stream counted heard is let go with it.
    const std::uint64_t reach = read >= static_cast<std::int64_t>(written) ? written : written - 1;
    return std::min(std::max(std::min(now, reach), before), written);
}

}  // namespace quillfen::engine
