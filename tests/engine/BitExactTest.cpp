// What reaches a float sink that converts nothing (float32 stereo at the files' own rate, the test servers'
// second sink) is every sample as the file holds it: WAVs of each sample format and an MP3 against
// libmpg123's own float decode, compared frame for frame with the sink's monitor, alone and queued one
// behind another of another sample format.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "BitExact.h"
#include "MonitorRecorder.h"
#include "SoundServer.h"
#include "TestFiles.h"
#include "engine/Engine.h"

namespace quillfen::engine::test {
namespace {

using namespace quillfen::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned kRate = kMonitorRate;
constexpr unsigned kChannels = 2;

// Polls until `done`; false after a deadline that only a hang reaches.
template <typename Done>
bool waitFor(Done done) {
    const auto until = Clock::now() + 30s;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(30ms);
    }
    return true;
}

// One file and the float samples the sink must hear of it.
struct Track {
    std::string path;
    std::vector<float> expected;
};

class PulseBitExact : public ::testing::Test {
  protected:
    void SetUp() override {
        // libpulse's default sink for the engine's context: the float one, which nothing resamples to.
        ::setenv("PULSE_SINK", kFloatSink, 1);
        engine = createPulseEngine();
        const bool initialised = engine->Init(-1, kRate, 0, nullptr, nullptr);
        ::unsetenv("PULSE_SINK");
        ASSERT_TRUE(initialised) << "no server at " << std::getenv("PULSE_SERVER");
    }
    void TearDown() override {
        engine->Stop();
        engine->Free();
    }

    Track wav(const std::string& name, WavSamples samples, double seconds) {
        const std::string data =
            deepSignal(static_cast<std::size_t>(seconds * kRate), kChannels, kRate, samples);
        // PipeWire converts a 32-bit stream for its float graph from the top 24 bits.
        Track track{dir.path(name), asFloats(samples, data, soundServerKind() == "pipewire")};
        EXPECT_TRUE(writeDeepWav(track.path, kRate, kChannels, samples, data));
        return track;
    }

    Track mp3(const std::string& name, double seconds) {
        const std::string source = dir.path(name + ".wav");
        writeWav(source, kRate, kChannels,
                 sine(static_cast<std::size_t>(seconds * kRate), kChannels, kRate, 440));
        Track track{dir.path(name), {}};
        encodeMp3(source, track.path, "-b 192");
        unsigned channels = 0;
        track.expected = decodeMp3Floats(track.path, channels);
        EXPECT_EQ(channels, kChannels);
        EXPECT_FALSE(track.expected.empty());
        return track;
    }

    // Plays `tracks`, each queued behind the one before while it plays and freed once it has been heard to
    // its end, as the window does at an advance, and returns what the float sink's monitor heard once every
    // sounding frame of them was recorded. The last one is freed only then: on PipeWire a stream freed the
    // moment the server's clock says it was heard may lose its last frames (up to a graph cycle).
    std::vector<float> play(const std::vector<Track>& tracks) {
        MonitorRecorder recorder(kFloatMonitor);
        EXPECT_TRUE(recorder.ok());
        std::this_thread::sleep_for(200ms);
        std::vector<StreamHandle> streams;
        std::size_t sounding = 0;
        for (const Track& track : tracks) {
            streams.push_back(engine->StreamCreateFile(false, track.path, 0, 0, 0));
            EXPECT_NE(streams.back(), 0u) << track.path;
            for (std::size_t i = 0; i < track.expected.size(); i += kChannels)
                if (track.expected[i] != 0 || track.expected[i + 1] != 0) ++sounding;
        }
        EXPECT_TRUE(engine->ChannelPlay(streams.front(), false));
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (i + 1 < streams.size()) {
                EXPECT_TRUE(engine->ChannelQueue(streams[i], streams[i + 1]));
            }
            const std::uint64_t length = engine->ChannelGetLength(streams[i], kPosByte);
            EXPECT_EQ(length, tracks[i].expected.size() * 2);  // 16-bit bytes, whatever the file holds
            EXPECT_TRUE(waitFor([&] { return engine->ChannelGetPosition(streams[i], kPosByte) == length; }));
            if (i + 1 < streams.size()) engine->StreamFree(streams[i]);
        }
        EXPECT_TRUE(waitFor([&] { return recorder.soundingFrames() >= sounding; }))
            << recorder.soundingFrames() << " of " << sounding << " sounding frames heard";
        engine->StreamFree(streams.back());
        return recorder.finishFloats();
    }

    TempTree dir;
    std::unique_ptr<AudioEngine> engine;
};

std::string describe(const FrameComparison& c) {
    return std::to_string(c.compared) + " frames compared, " + std::to_string(c.differing) +
           " differing (the first at " + std::to_string(c.firstDifference) + "), " +
           std::to_string(c.missing) + " missing, " + std::to_string(c.dropped) + " silent frames in between";
}

TEST_F(PulseBitExact, EachSampleFormat_HeardAsTheFileHoldsIt) {
    struct Case {
        const char* name;
        WavSamples samples;
        bool mp3;
    };
    const Case cases[] = {
        {"16-bit.wav", WavSamples::Int16, false}, {"24-bit.wav", WavSamples::Int24, false},
        {"32-bit.wav", WavSamples::Int32, false}, {"float.wav", WavSamples::Float32, false},
        {"192k.mp3", WavSamples::Int16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Track track = c.mp3 ? mp3(c.name, 1.0) : wav(c.name, c.samples, 1.0);
        const FrameComparison heard = compareFrames(play({track}), track.expected, kChannels);
        EXPECT_TRUE(heard.exact()) << describe(heard);
        EXPECT_EQ(heard.compared, track.expected.size() / kChannels);
        std::printf("%s: %s\n", c.name, describe(heard).c_str());
    }
}

// A 24-bit entry after a 16-bit one, and an MP3 (float) after a 24-bit WAV: each takes over on a server
// stream of its own, and every frame of both is heard once, in order, as the files hold them.
TEST_F(PulseBitExact, QueuedAcrossSampleFormats_EveryFrameOfBothHeardExactly) {
    const std::vector<Track> tracks = {wav("first.wav", WavSamples::Int16, 0.6),
                                       wav("second.wav", WavSamples::Int24, 0.6), mp3("third.mp3", 0.6)};
    std::vector<float> expected;
    for (const Track& track : tracks)
        expected.insert(expected.end(), track.expected.begin(), track.expected.end());
    const FrameComparison heard = compareFrames(play(tracks), expected, kChannels);
    EXPECT_TRUE(heard.exact()) << describe(heard);
    // The seams' silence: a follow at the end, not after a timeout (which a loaded machine must not reach).
    EXPECT_LT(heard.dropped, 2 * kRate / 2) << describe(heard);
    std::printf("%s\n", describe(heard).c_str());
}

}  // namespace
}  // namespace quillfen::engine::test
