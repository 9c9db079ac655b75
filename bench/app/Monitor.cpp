/*
 * A recording thread turns the monitor's audio into steady-clock times of loud samples, and arm(),
 * heard() and quietFor() work on those times from other threads through three atomics, where 0
 * means nothing yet. arm() has to come before the sound to be timed, because heard() counts from
 * it. BareClient and squareTone() supply a plain playback path to compare with.
 */
#include "Monitor.h"

#include <pulse/simple.h>

#include <cstdlib>

namespace quillfen::bench {
namespace {

using testing::kMonitorRate;

using Clock = std::chrono::steady_clock;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Fragments of 64 frames (1.5 ms): the monitor then asks the null sink for that latency too.
constexpr std::size_t kFragmentFrames = 64;

}  // namespace

MonitorStopwatch::MonitorStopwatch() : simple_(testing::openMonitor("stopwatch", kFragmentFrames)) {
    if (simple_) thread_ = std::jthread([this](std::stop_token stop) { record(stop); });
}

MonitorStopwatch::~MonitorStopwatch() {
    // The thread uses simple_; it must end first.
    if (thread_.joinable()) {
        // The flag is looked at between reads, so join() waits until the read in progress returns.
        thread_.request_stop();
        thread_.join();
    }
}

void MonitorStopwatch::record(std::stop_token stop) {
    std::vector<std::int16_t> fragment(kFragmentFrames);
    while (!stop.stop_requested()) {
        int error = 0;
        if (pa_simple_read(simple_.get(), fragment.data(), fragment.size() * 2, &error) < 0) return;
        const std::int64_t arrived = nowNs();
        for (std::size_t i = 0; i < fragment.size(); ++i) {
            if (std::abs(fragment[i]) < kLoud) continue;
            // The arrival time belongs to the fragment's last sample; earlier ones are dated back
            // at the sample rate. At 44100 Hz, sample 63 gets no correction and sample 0 gets 63 *
            // 10^9 / 44100 = 1428571 ns.
            const std::int64_t at = arrived - static_cast<std::int64_t>((fragment.size() - 1 - i) *
                                                                        1'000'000'000ull / kMonitorRate);
            lastLoudAt_ = at;
            // The exchange succeeds only while heardAt_ is 0, so the first loud sample keeps its
            // place. A failed exchange overwrites `none`, hence a fresh zero for each sample.
            std::int64_t none = 0;
            if (armedAt_ != 0 && at >= armedAt_) heardAt_.compare_exchange_strong(none, at);
        }
    }
}

void MonitorStopwatch::arm() {
    heardAt_ = 0;
    armedAt_ = nowNs();
}

std::optional<std::chrono::nanoseconds> MonitorStopwatch::heard() const {
    const std::int64_t at = heardAt_;
    if (at == 0) return std::nullopt;
    return std::chrono::nanoseconds(at - armedAt_);
}

std::chrono::nanoseconds MonitorStopwatch::quietFor() const {
    // Until something loud is heard lastLoudAt_ is 0, and the result is the clock's whole reading.
    return std::chrono::nanoseconds(nowNs() - lastLoudAt_);
}

BareClient::BareClient() {
    const pa_sample_spec serverFormat{PA_SAMPLE_S16NE, kMonitorRate, 2};
    // The same 200 ms target the program's output asks for; the first write fills it at once.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // 44100 / 5 = 8820 frames of 4 bytes each: 35280 bytes.
    attr.tlength = static_cast<std::uint32_t>(kMonitorRate / 5 * 4);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    int error = 0;
    simple_.reset(pa_simple_new(nullptr, "quillfen-bench", PA_STREAM_PLAYBACK, nullptr, "bare client",
                                &serverFormat, nullptr, &attr, &error));
}

bool BareClient::write(const std::vector<std::int16_t>& samples) {
    int error = 0;
    return pa_simple_write(simple_.get(), samples.data(), samples.size() * 2, &error) == 0;
}

std::vector<std::int16_t> squareTone(double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * kMonitorRate);
    std::vector<std::int16_t> samples(frames * 2);
    // Integer division gives 44100 / 440 / 2 = 50 frames: frames 0 to 49 are high, 50 to 99 low.
    constexpr std::size_t kHalfPeriod = kMonitorRate / 440 / 2;
    for (std::size_t f = 0; f < frames; ++f)
        samples[2 * f] = samples[2 * f + 1] = (f / kHalfPeriod) % 2 ? -16000 : 16000;
    return samples;
}

}  // namespace quillfen::bench
