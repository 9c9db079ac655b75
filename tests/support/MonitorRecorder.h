#pragma once

#include <pulse/simple.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace quillfen::testing {

// Records the null sink's monitor of the server PULSE_SERVER names (mono, 44100 Hz) on its own thread
// while it lives.
class MonitorRecorder {
  public:
    static constexpr unsigned kRate = 44100;

    MonitorRecorder();
    ~MonitorRecorder() { finish(); }
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool ok() const { return simple_ != nullptr; }

    // Stops recording and returns everything recorded.
    std::vector<std::int16_t> finish();

  private:
    pa_simple* simple_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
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
