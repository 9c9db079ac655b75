#pragma once

#include <atomic>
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

// The sink whose monitor is recorded, and how: by default the null sink's, mixed to mono 16-bit.
struct MonitorSettings {
    const char* source = "null.monitor";
    unsigned channels = 1;
    bool floating = false;  // float32 samples, as a float sink holds them
};

// The second sink of the test servers (pulse-server): float32 stereo at kMonitorRate, so that a stream of
// that rate reaches it unresampled; recorded as it holds its samples.
inline constexpr const char* kFloatSink = "float";
inline constexpr MonitorSettings kFloatMonitor{"float.monitor", 2, true};

// A record stream on a sink's monitor of the server PULSE_SERVER names (at kMonitorRate), read in
// fragments of `fragmentFrames`; null when there is no such server or sink.
SimplePtr openMonitor(const char* streamName, std::size_t fragmentFrames,
                      const MonitorSettings& settings = {});

// Records every sample of a sink's monitor on its own thread while it lives.
class MonitorRecorder {
  public:
    static constexpr unsigned kRate = kMonitorRate;

    explicit MonitorRecorder(const MonitorSettings& settings = {});
    ~MonitorRecorder() { stop(); }
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    bool ok() const { return simple_ != nullptr; }

    // Frames recorded so far with any sample not zero: a test waits for all of a signal's to be heard
    // rather than for a time, which a loaded machine would overrun.
    std::size_t soundingFrames() const { return soundingFrames_.load(); }

    // Stops recording once everything the sink played until now is read, and returns it all: 16-bit
    // samples, or float ones when the settings ask for floats.
    std::vector<std::int16_t> finish();
    std::vector<float> finishFloats();

  private:
    void stop();

    SimplePtr simple_;
    std::vector<unsigned char> bytes_;  // the thread's until it is joined
    std::atomic<std::size_t> soundingFrames_{0};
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
