// The sound-server output's clock: what a timing report and the time since it say has been heard.
#include <gtest/gtest.h>

#include <vector>

#include "engine/PulseClock.h"

namespace quillfen::engine::test {
namespace {

constexpr unsigned kRate = 44100;
constexpr std::size_t kStereo = 4;  // bytes per frame, 16-bit stereo

struct Case {
    const char* what;
    std::int64_t readFrames;
    std::uint64_t sinkUsec;
    bool playing;
    std::uint64_t sinceUsec;
    bool paused;
    std::uint64_t written;
    std::uint64_t before;
    std::uint64_t heard;
};

TEST(PulseClock, HeardFrames_FromReportTimeSinceAndLatency) {
    // 100.16 ms: not a whole number of milliseconds, nor of microseconds per frame.
    constexpr std::uint64_t kOdd = 4417;
    const Case cases[] = {
        {"the report as it stands", 1000, 0, true, 0, false, 5000, 0, 1000},
        {"every frame of an odd length read: exactly the length", kOdd, 0, true, 0, false, kOdd, 0, kOdd},
        {"one microsecond short of the odd length's last frame", kOdd, 23, true, 22, false, kOdd, 0,
         kOdd - 1},
        {"the time of one frame rounded up reaches it", kOdd, 23, true, 23, false, kOdd, 0, kOdd},
        {"the time since moves it on", 0, 0, true, 10000, false, 5000, 0, 441},
        {"what the sink holds is not heard yet", 4410, 50000, true, 0, false, 5000, 0, 2205},
        {"latency and time since together", 4410, 50000, true, 20000, false, 5000, 0, 3087},
        {"latency larger than what was written", 441, 200000, true, 0, false, 441, 0, 0},
        {"latency larger than what was read, an earlier reading kept", 441, 200000, true, 0, false, 441, 300,
         300},
        {"not playing yet: the time since does not count", 1000, 0, false, 500000, false, 5000, 0, 1000},
        {"paused: the read index, whatever the latency and the time since", 1000, 50000, true, 1000000, true,
         5000, 0, 1000},
        {"never beyond what was written (the server reads silence after it)", 6000, 0, true, 0, false, 5000,
         0, 5000},
        {"read to the end, the sink's latency played out by the time since", 5000, 50000, true, 50000, false,
         5000, 0, 5000},
        // A starved server keeps the stream's end in its buffer: the time since is no proof it was heard.
        {"the time since stops a frame short of an end the server has not read", 4900, 0, true, 1000000,
         false, 5000, 0, 4999},
        {"even one frame short of it", 4999, 0, true, 1000000, false, 5000, 0, 4999},
        {"the end heard by an earlier reading stays heard", 4000, 0, true, 0, false, 5000, 5000, 5000},
        {"nothing written: nothing to hear", 0, 0, true, 1000000, false, 0, 0, 0},
        {"a report older than the last reading: the clock does not go back", 2000, 0, true, 0, false, 5000,
         3000, 3000},
        {"a negative read index counts as none", -4, 0, true, 0, false, 5000, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ClockReport report{c.readFrames * static_cast<std::int64_t>(kStereo), c.sinkUsec, c.playing,
                                 c.sinceUsec};
        EXPECT_EQ(heardFrames(report, kRate, kStereo, c.paused, c.written, c.before), c.heard);
    }
}

// Reports as a stream's would come, some late and out of order: each reading is fed the one before, and
// the clock only moves forward and never past what was written.
TEST(PulseClock, ReportsOutOfOrder_NeverBackNeverPastWritten) {
    const std::uint64_t written = 10000;
    const std::vector<ClockReport> reports = {{0, 0, true, 0},           {4000 * 4, 0, true, 0},
                                              {3000 * 4, 0, true, 1000}, {6000 * 4, 20000, true, 0},
                                              {5000 * 4, 0, true, 0},    {9990 * 4, 0, true, 5000},
                                              {8000 * 4, 0, true, 0},    {10001 * 4, 0, true, 0},
                                              {9000 * 4, 0, false, 0}};
    std::uint64_t reading = 0;
    for (const ClockReport& report : reports) {
        const std::uint64_t next = heardFrames(report, kRate, kStereo, false, written, reading);
        EXPECT_GE(next, reading);
        EXPECT_LE(next, written);
        reading = next;
    }
    EXPECT_EQ(reading, written);
}

}  // namespace
}  // namespace quillfen::engine::test
