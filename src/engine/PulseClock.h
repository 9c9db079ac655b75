#pragma once

#include <cstddef>
#include <cstdint>

namespace quillfen::engine {

// The server's last timing report on a playback stream, as libpulse keeps it.
struct ClockReport {
    std::int64_t readIndex = 0;         // bytes of the stream the server has taken from it
    std::uint64_t sinkUsec = 0;         // of those, what the sink holds and has not played yet
    bool playing = false;               // the server was playing the stream when the report was current
    std::uint64_t sinceReportUsec = 0;  // how long ago that was
};

// The stream's position in a segment: what a report and the time since tell, given the stream's rate and
// frame size and whether it is paused. While playing, the report is moved on by the time since and what
// the sink still holds is taken off; a paused stream's clock stands where the server's read index is.
// Never below `before`, an earlier reading (a report may lag what was read from the one before, and
// reports may come out of order), and never beyond the frames `written`: the server reads silence once
// the stream runs dry; nor onto the last written frame before the server's read index has passed it.
// Counted in frames throughout, rounded down, so that a stream is heard to its end exactly when its last
// frame is.
std::uint64_t heardFrames(const ClockReport& report, unsigned rate, std::size_t frameBytes, bool paused,
                          std::uint64_t written, std::uint64_t before);

}  // namespace quillfen::engine
