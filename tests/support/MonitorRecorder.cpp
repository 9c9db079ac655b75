/*
 * Records what a sink plays, through a PulseAudio record stream on its monitor, and measures the
 * tones in the result. The recorder's constructor opens the stream and starts a thread that
 * appends raw chunks to a byte buffer and counts the frames that are not silent. Finishing asks
 * the thread to stop, joins it and only then turns the bytes into samples, so the buffer needs no
 * lock. The two analysis functions work on finished mono 16-bit samples and find pitch by counting
 * sign changes.
 */
#include "MonitorRecorder.h"

#include <pulse/simple.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace quillfen::testing {

void SimpleDeleter::operator()(pa_simple* s) const { pa_simple_free(s); }

namespace {

// Used both to open the stream and to size the reads, so the two agree on the bytes in a frame.
pa_sample_spec serverFormatOf(const MonitorSettings& settings) {
    return {settings.floating ? PA_SAMPLE_FLOAT32NE : PA_SAMPLE_S16NE, kMonitorRate,
            static_cast<std::uint8_t>(settings.channels)};
}

}  // namespace

SimplePtr openMonitor(const char* streamName, std::size_t fragmentFrames, const MonitorSettings& settings) {
    const pa_sample_spec serverFormat = serverFormatOf(settings);
    pa_buffer_attr attr{};
    // The largest value leaves the maximum buffer length to the server.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // The fragment size is in bytes: 1024 frames are 2048 bytes in mono 16-bit and 8192 in stereo
    // float.
    attr.fragsize = static_cast<std::uint32_t>(fragmentFrames * pa_frame_size(&serverFormat));
    int error = 0;
    return SimplePtr(pa_simple_new(nullptr, "quillfen-monitor", PA_STREAM_RECORD, settings.source, streamName,
                                   &serverFormat, nullptr, &attr, &error));
}

MonitorRecorder::MonitorRecorder(const MonitorSettings& settings)
    : simple_(openMonitor("recording", 1024, settings)) {
    // Without a stream no thread starts, ok() is false and finishing returns an empty recording.
    if (!simple_) return;
    const pa_sample_spec serverFormat = serverFormatOf(settings);
    thread_ = std::jthread([this, frameBytes = pa_frame_size(&serverFormat)](std::stop_token stop) {
        std::vector<unsigned char> chunk(1024 * frameBytes);
        // The playing time of one chunk, about 23,219 microseconds.
        const pa_usec_t chunkUsec = 1024 * 1'000'000ULL / kRate;
        int error = 0;
        // Each read blocks until a whole chunk has come, and a failed read ends the recording with
        // what was read before it.
        while (pa_simple_read(simple_.get(), chunk.data(), chunk.size(), &error) == 0) {
            bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
            std::size_t sounding = 0;
            for (std::size_t at = 0; at < chunk.size(); at += frameBytes)
                if (std::any_of(chunk.begin() + at, chunk.begin() + at + frameBytes,
                                [](unsigned char b) { return b != 0; }))
                    ++sounding;
            soundingFrames_ += sounding;
            if (!stop.stop_requested()) continue;
            // Asked to stop, it reads on until the server holds less than a chunk for it: everything played
            // before finish() is in the recording, however far behind a loaded machine kept this thread.
            const pa_usec_t behind = pa_simple_get_latency(simple_.get(), &error);
            // The first value is how the latency call reports an error; going on then could keep
            // stop() waiting in its join.
            if (behind == static_cast<pa_usec_t>(-1) || behind < chunkUsec) break;
        }
    });
}

void MonitorRecorder::stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    // The stream is freed only after the join, because the thread reads from it until then.
    simple_.reset();
}

namespace {

template <typename Sample>
std::vector<Sample> samplesOf(const std::vector<unsigned char>& bytes) {
    std::vector<Sample> samples(bytes.size() / sizeof(Sample));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(Sample));
    return samples;
}

}  // namespace

std::vector<std::int16_t> MonitorRecorder::finish() {
    stop();
    return samplesOf<std::int16_t>(bytes_);
}

std::vector<float> MonitorRecorder::finishFloats() {
    stop();
    return samplesOf<float>(bytes_);
}

std::vector<Sound> soundsIn(const std::vector<std::int16_t>& samples, double gapMs) {
    // The default 5 ms comes to 220 samples, so loud samples 221 or more apart belong to two
    // sounds.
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
        // A tone crosses zero twice in a period, so 880 crossings in one second give 440 Hz. A
        // sound of a single sample has no duration to divide by and keeps 0.
        if (sound.last > sound.first) sound.hz = crossings / 2.0 / sound.seconds();
    }
    return sounds;
}

std::vector<double> frequenciesEvery(const std::vector<std::int16_t>& samples, double ms) {
    // At 10 ms a stretch is 441 samples, of which 331 must be loud for it to count as a tone. A
    // shorter remainder at the end is left out.
    const auto size = static_cast<std::size_t>(ms * MonitorRecorder::kRate / 1000);
    std::vector<double> frequencies;
    for (std::size_t start = 0; start + size <= samples.size(); start += size) {
        std::size_t loud = 0, crossings = 0;
        for (std::size_t i = start; i < start + size; ++i) {
            if (std::abs(samples[i]) > 4000) ++loud;
            // Crossings of the tone, not of the noise around zero in a quiet part.
            if (i > start && (samples[i - 1] < 0) != (samples[i] < 0) &&
                std::abs(samples[i - 1] - samples[i]) > 400)
                ++crossings;
        }
        // A sine is beyond a quarter of its peak for about 84 % of the time.
        frequencies.push_back(loud * 4 > size * 3 ? crossings / 2.0 / (ms / 1000) : 0);
    }
    return frequencies;
}

}  // namespace quillfen::testing
