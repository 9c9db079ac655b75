#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

struct pa_simple;

namespace quillfen::testing {

struct SimpleDeleter {
    void operator()(pa_simple* s) const;
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleDeleter>;

inline constexpr unsigned kMonitorRate = 44100;

// A record stream on the null sink's monitor of the server PULSE_SERVER names (mono, kMonitorRate), read
// in fragments of `fragmentFrames`; null when there is no such server or sink.
SimplePtr openMonitor(const char* streamName, std::size_t fragmentFrames);

// Records every sample of the null sink's monitor on its own thread while it lives.
class MonitorRecorder {
  public:
    static constexpr unsigned kRate = kMonitorRate;

    MonitorRecorder();
    ~MonitorRecorder() { finish(); }
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool ok() const { return simple_ != nullptr; }

    // Stops recording once everything the sink played until now is read, and returns it all.
    std::vector<std::int16_t> finish();

  private:
    SimplePtr simple_;
    std::vector<std::int16_t> samples_;  // the thread's until it is joined
    std::jthread thread_;
};

// One stretch of loud samples (beyond ±4000) in a recording; indices are samples.
struct Sound {
    std::size_t first = 0;
    std::size_t last = 0;
    double hz = 0;  // from the zero crossings in between

    double seconds() const { return static_cast<double>(last - first) / MonitorRecorder::kRate; }
};

// The sounds of a recording: loud stretches apart by more than `gapMs` of quiet.
std::vector<Sound> soundsIn(const std::vector<std::int16_t>& samples, double gapMs = 5);

// The frequency heard in each stretch of `ms` milliseconds (from its zero crossings, to within 1000 / ms
// Hz), or 0 for a stretch that is mostly quiet.
std::vector<double> frequenciesEvery(const std::vector<std::int16_t>& samples, double ms);

}  // namespace quillfen::testing
