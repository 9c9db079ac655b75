#include "MonitorRecorder.h"

#include <cstdlib>

namespace quillfen::testing {

MonitorRecorder::MonitorRecorder() {
    pa_sample_spec sampleSpec{PA_SAMPLE_S16NE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = 1024 * 2;
    int error = 0;
    simple_ = pa_simple_new(nullptr, "qf-monitor", PA_STREAM_RECORD, "null.monitor", "monitor", &sampleSpec,
                            nullptr, &attr, &error);
    if (simple_ == nullptr) return;
    thread_ = std::thread([this] {
        std::vector<std::int16_t> chunk(1024);
        while (!stop_) {
            int error = 0;
            if (pa_simple_read(simple_, chunk.data(), chunk.size() * 2, &error) < 0) break;
            std::lock_guard lock(mutex_);
            samples_.insert(samples_.end(), chunk.begin(), chunk.end());
        }
    });
}

std::vector<std::int16_t> MonitorRecorder::finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (simple_ != nullptr) pa_simple_free(simple_);
    simple_ = nullptr;
    std::lock_guard lock(mutex_);
    return samples_;
}

std::vector<Sound> soundsIn(const std::vector<std::int16_t>& samples, double gapMs) {
    const auto gap = static_cast<std::size_t>(gapMs * MonitorRecorder::kRate / 1000);
    std::vector<Sound> sounds;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) <= 4000) continue;
        if (sounds.empty() || i - sounds.back().last > gap) sounds.push_back({i, i, 0});
        sounds.back().last = i;
    }
    for (Sound& sound : sounds) {
        std::size_t crossings = 0;
        for (std::size_t i = sound.first + 1; i <= sound.last; ++i)
            if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
        if (sound.last > sound.first) sound.hz = crossings / 2.0 / sound.seconds();
    }
    return sounds;
}

}  // namespace quillfen::testing
