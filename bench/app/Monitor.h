#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "MonitorRecorder.h"
#include "Seam.h"

namespace quillfen::bench {
// A sample this loud is sound, not silence or codec noise.
inline constexpr int kLoud = 4000;

// Listens to the null sink's monitor in small fragments on its own thread and notes when the first loud
// sample after arm() was heard. A sample's time is estimated from when its fragment arrived; the recording
// side's own latency stays in the figure, which is why every latency is set against a bare client measured
// alike.
class MonitorStopwatch {
  public:
    MonitorStopwatch();
    ~MonitorStopwatch();
    bool ok() const { return simple_ != nullptr; }

    void arm();
    // From arm() to the first loud sample heard after it, once there is one.
    std::optional<std::chrono::nanoseconds> heard() const;
    // How long the monitor has been silent.
    std::chrono::nanoseconds quietFor() const;

  private:
    void record(std::stop_token stop);

    testing::SimplePtr simple_;
    std::atomic<std::int64_t> armedAt_{0};
    std::atomic<std::int64_t> heardAt_{0};
    std::atomic<std::int64_t> lastLoudAt_{0};
    std::jthread thread_;
};

// A bare libpulse playback client on the default sink, its stream kept open: the least a program can do to
// get sound to the server.
class BareClient {
  public:
    BareClient();
    bool ok() const { return simple_ != nullptr; }
    // Writes `samples` (interleaved stereo int16, 44100 Hz); blocks until the server took them all.
    bool write(const std::vector<std::int16_t>& samples);

  private:
    testing::SimplePtr simple_;
};

// `seconds` of a loud square wave from its first sample, interleaved stereo at 44100 Hz.
std::vector<std::int16_t> squareTone(double seconds);

}  // namespace quillfen::bench
