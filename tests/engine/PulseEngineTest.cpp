// The engine on a real sound server with a null sink, run once on PulseAudio and once on PipeWire's
// PulseAudio service; the test records the sink's monitor. The server is started and stopped by the
// CTest fixture (pulse-server); PULSE_SERVER points at it, and QF_PULSE_SERVER / QF_PULSE_DIR let a test
// kill and restart it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "MonitorRecorder.h"
#include "Seam.h"
#include "SoundServer.h"
#include "TestFiles.h"
#include "engine/Engine.h"

namespace quillfen::engine::test {
namespace {

// The shared test signals, WAV writer, temporary tree, monitor recorder and sound-server controls.
using namespace quillfen::testing;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr unsigned kRate = 44100;

// The whole recording as one sound, however many gaps it has; its frequency is taken over the sounding
// parts only, so that a dropout on a loaded machine does not pass for a wrong rate.
Sound measureTone(const std::vector<std::int16_t>& samples) {
    auto whole = soundsIn(samples, 1e9);
    if (whole.empty()) return {};
    double cycles = 0, seconds = 0;
    for (const Sound& part : soundsIn(samples)) {
        cycles += part.hz * part.seconds();
        seconds += part.seconds();
    }
    whole.front().hz = seconds > 0 ? cycles / seconds : 0;
    return whole.front();
}

// The seconds of tone in a recording without the quiet between its sounds: what was heard of the files,
// each frame once, however long the seams or the
// dropouts of a loaded machine, where the sound comes back late with nothing lost.
double toneSeconds(const std::vector<std::int16_t>& samples) {
    double seconds = 0;
    for (const Sound& part : soundsIn(samples)) seconds += part.seconds();
    return seconds;
}

// How long a wait may take before the test calls it a hang: long enough for any loaded machine.
constexpr auto kHang = 30s;

// Polls like the window's 30 ms timer until `done`, or until `timeout` passed (a hang).
template <typename Done>
bool waitFor(Done done, std::chrono::milliseconds timeout = kHang) {
    auto until = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(30ms);
    }
    return true;
}

// Waits until `leader` has been heard to its end; false when `follower` moved before that. The follower is
// read first: once it has moved, the leader reads as ended after it however late the second read comes,
// so a test thread held up between the two reads cannot make a follow that waited look early.
bool followerWaitedForTheEnd(AudioEngine& engine, StreamHandle leader, StreamHandle follower) {
    const std::uint64_t length = engine.ChannelGetLength(leader, kPosByte);
    bool waited = true;
    EXPECT_TRUE(waitFor([&] {
        const bool moved = engine.ChannelGetPosition(follower, kPosByte) > 0;
        const bool ended = engine.ChannelGetPosition(leader, kPosByte) == length;
        waited = waited && (!moved || ended);
        return ended;
    }));
    return waited;
}

// Whether `call`, run on a thread of its own, returned before the hang deadline (one that never returns is
// then still waited for, up to CTest's timeout).
template <typename Call>
bool returns(Call call) {
    auto done = std::async(std::launch::async, call);
    return done.wait_for(kHang) == std::future_status::ready;
}

// Stops (SIGSTOP) or continues (SIGCONT) every process of the test's sound server: a frozen server answers
// nothing, so a call that returns meanwhile waited on no answer from it.
bool signalSoundServer(int signal) {
    const char* dir = std::getenv("QF_PULSE_DIR");
    if (dir == nullptr) return false;
    std::ifstream pids(std::string(dir) + "/pids");
    bool any = false;
    for (pid_t pid = 0; pids >> pid;) any = ::kill(pid, signal) == 0 || any;
    return any;
}

class PulseEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        engine = createPulseEngine();
        ASSERT_TRUE(engine->Init(-1, 44100, 0, nullptr, nullptr))
            << "no server at " << std::getenv("PULSE_SERVER");
    }
    void TearDown() override {
        engine->Stop();
        engine->Free();
    }

    std::string toneFile(const std::string& name, double seconds) {
        std::string path = dir.path(name);
        writeWav(path, kRate, 1, sine(static_cast<std::size_t>(seconds * kRate), 1, kRate, 440.0));
        return path;
    }

    TempTree dir;
    std::unique_ptr<AudioEngine> engine;
};

// Files at other rates and channel counts than the sink's: the server converts, the tone stays 440 Hz.
TEST_F(PulseEngine, PlaysTone_MonitorHearsItsFrequencyAndLength_PositionEndsAtLength) {
    struct Case {
        const char* name;
        unsigned rate;
        unsigned channels;
        const char* lameOptions;  // null: the WAV itself
    };
    const Case cases[] = {
        {"tone_440hz_44100_mono.wav", 44100, 1, nullptr},
        {"tone_440hz_44100_mono.mp3", 44100, 1, ""},
        {"tone_440hz_22050_mono.mp3", 22050, 1, "-b 64"},
        {"tone_440hz_48000_stereo.wav", 48000, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t frames = c.rate * 3 / 2;
        std::string wav = dir.path(std::string(c.name) + ".wav");
        writeWav(wav, c.rate, c.channels, sine(frames, c.channels, c.rate, 440.0));
        std::string path = wav;
        if (c.lameOptions != nullptr) {
            path = dir.path(c.name);
            encodeMp3(wav, path, c.lameOptions);
        }
        MonitorRecorder recorder;
        ASSERT_TRUE(recorder.ok());
        std::this_thread::sleep_for(200ms);
        StreamHandle stream = engine->StreamCreateFile(false, path, 0, 0, 0);
        ASSERT_NE(stream, 0u);
        std::uint64_t length = engine->ChannelGetLength(stream, kPosByte);
        EXPECT_EQ(length, frames * c.channels * 2);
        const auto started = Clock::now();
        ASSERT_TRUE(engine->ChannelPlay(stream, false));
        std::uint64_t last = 0;
        bool monotonic = true;
        bool ended = waitFor([&] {
            std::uint64_t position = engine->ChannelGetPosition(stream, kPosByte);
            monotonic = monotonic && position >= last && position <= length;
            last = position;
            return position == length;
        });
        const double took = std::chrono::duration<double>(Clock::now() - started).count();
        EXPECT_TRUE(ended);
        EXPECT_TRUE(monotonic);
        // Position is what is heard: reaching the end takes at least the tone's own time, not the decoding
        // time (load only makes it longer); the monitor below hears the tone's length.
        EXPECT_GT(took, 1.3);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), length);
        const auto heard = recorder.finish();
        EXPECT_NEAR(measureTone(heard).hz, 440.0, 440.0 * 0.01);
        EXPECT_NEAR(toneSeconds(heard), 1.5, 0.03);
        engine->StreamFree(stream);
    }
}

TEST_F(PulseEngine, PauseHoldsThePosition_ResumeContinues_SeekReturnsAtOnce) {
    StreamHandle stream = engine->StreamCreateFile(false, toneFile("tone_5s.wav", 5), 0, 0, 0);
    ASSERT_NE(stream, 0u);
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(engine->ChannelPlay(stream, false));
    ASSERT_TRUE(waitFor([&] { return engine->ChannelGetPosition(stream, kPosByte) > kRate / 2 * 2; }));
    ASSERT_TRUE(engine->ChannelPause(stream));
    std::this_thread::sleep_for(100ms);
    std::uint64_t paused = engine->ChannelGetPosition(stream, kPosByte);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), paused);
    EXPECT_GT(paused, 0.4 * kRate * 2);
    // The position is what the sink played: as long as the tone the monitor heard before the pause.
    EXPECT_NEAR(toneSeconds(recorder.finish()), static_cast<double>(paused) / (kRate * 2), 0.03);
    ASSERT_TRUE(engine->ChannelPlay(stream, false));
    EXPECT_TRUE(
        waitFor([&] { return engine->ChannelGetPosition(stream, kPosByte) > paused + kRate / 5 * 2; }));

    // The seek, with the server frozen: it returns and moves the position without waiting on any answer,
    // and playing goes on from there once the server runs again.
    const std::uint64_t target = 4 * kRate * 2;
    ASSERT_TRUE(signalSoundServer(SIGSTOP));
    bool moved = false;
    std::uint64_t after = 0;
    const bool returned = returns([&] {
        moved = engine->ChannelSetPosition(stream, target, kPosByte);
        after = engine->ChannelGetPosition(stream, kPosByte);
    });
    ASSERT_TRUE(signalSoundServer(SIGCONT));
    ASSERT_TRUE(returned) << "the seek waited on the frozen server";
    EXPECT_TRUE(moved);
    EXPECT_GE(after, target);
    EXPECT_LT(after, target + kRate / 10 * 2);
    EXPECT_TRUE(waitFor([&] { return engine->ChannelGetPosition(stream, kPosByte) == 5 * kRate * 2; }));
}

TEST_F(PulseEngine, ServerKilledWhilePlaying_PlayFails_ThenWorksAfterRestart_SameEngine) {
    StreamHandle stream = engine->StreamCreateFile(false, toneFile("tone_10s.wav", 10), 0, 0, 0);
    ASSERT_NE(stream, 0u);
    ASSERT_TRUE(engine->ChannelPlay(stream, false));
    ASSERT_TRUE(waitFor([&] { return engine->ChannelGetPosition(stream, kPosByte) > kRate; }));
    ASSERT_TRUE(soundServer("stop"));
    std::this_thread::sleep_for(300ms);
    std::uint64_t stopped = engine->ChannelGetPosition(stream, kPosByte);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), stopped);
    EXPECT_LT(stopped, engine->ChannelGetLength(stream, kPosByte));
    bool played = true;
    EXPECT_TRUE(returns([&] { played = engine->ChannelPlay(stream, false); }));
    EXPECT_FALSE(played);
    EXPECT_EQ(lastEngineError(*engine), EngineError::NoServer);
    EXPECT_TRUE(engine->ChannelOutputLost(stream));

    ASSERT_TRUE(soundServer("start"));
    ASSERT_TRUE(engine->ChannelPlay(stream, false)) << describe(lastEngineError(*engine));
    EXPECT_TRUE(waitFor([&] { return engine->ChannelGetPosition(stream, kPosByte) > stopped + kRate / 2; }));
    // A new stream plays too.
    StreamHandle another = engine->StreamCreateFile(false, toneFile("tone_1s.wav", 1), 0, 0, 0);
    ASSERT_TRUE(engine->ChannelPlay(another, false));
    EXPECT_TRUE(waitFor([&] { return engine->ChannelGetPosition(another, kPosByte) == kRate * 2; }));
}

// Where a stream of another rate takes over on its own server stream, the listener hears the time between
// the leader's end on the server and the follower's start: about a graph cycle on a quiet machine, more
// when the machine is loaded, which the benchmark measures. Here the silence only has to tell a follow at
// the leader's end from one that waited for something else (a timeout, a drain never answered).
constexpr std::size_t kFollowSilence = kRate / 2;

// A 441.7 Hz sine cut mid-cycle into two files of the same format: the second follows the first on the
// server with no silence and no step larger than the sine's own.
TEST_F(PulseEngine, QueuedHalvesOfASine_HeardWithoutSilenceOrStep) {
    struct Case {
        const char* name;
        const char* lameOptions;  // null: the WAV halves themselves
        int stepTolerance;        // beyond the sine's own largest step, all along
        int seamStepTolerance;    // the same around the seam's silence
        unsigned secondRate;      // the second half resampled to this rate by sox
        std::size_t silence;      // the longest quiet run allowed, in samples of the monitor
    };
    const Case cases[] = {
        {"wav", nullptr, 2, 2, kRate, 2},
        {"mp3", "-b 192", 1000, 1000, kRate, 2},  // the codec's error is about 500 either side of the seam
        // Another rate: a second output, so a short silence; the fade on either side leaves no step there.
        // The resampled stream's own end rings on PipeWire, so the step all along is not bounded.
        {"wav 48 kHz", nullptr, 1 << 16, 100, 48000, kFollowSilence},
    };
    const std::size_t cut = kRate + 37;
    const auto whole = sine(2 * kRate, 1, kRate, 441.7);
    int ownStep = 0;
    for (std::size_t i = 1; i < whole.size(); ++i)
        ownStep = std::max(ownStep, std::abs(whole[i] - whole[i - 1]));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string paths[2];
        for (int half = 0; half < 2; ++half) {
            const std::string wav = dir.path(std::string(c.name) + std::to_string(half) + ".wav");
            writeWav(wav, kRate, 1,
                     half == 0 ? std::vector<std::int16_t>(whole.begin(), whole.begin() + cut)
                               : std::vector<std::int16_t>(whole.begin() + cut, whole.end()));
            paths[half] = wav;
            if (half == 1 && c.secondRate != kRate) {
                paths[half] = wav + ".resampled.wav";
                ASSERT_TRUE(
                    run("sox '" + wav + "' -r " + std::to_string(c.secondRate) + " '" + paths[half] + "'"));
            }
            if (c.lameOptions != nullptr) {
                paths[half] = wav + ".mp3";
                encodeMp3(wav, paths[half], c.lameOptions);
            }
        }
        MonitorRecorder recorder;
        ASSERT_TRUE(recorder.ok());
        std::this_thread::sleep_for(200ms);
        const StreamHandle first = engine->StreamCreateFile(false, paths[0], 0, 0, 0);
        const StreamHandle second = engine->StreamCreateFile(false, paths[1], 0, 0, 0);
        ASSERT_TRUE(engine->ChannelPlay(first, false));
        ASSERT_TRUE(engine->ChannelQueue(first, second));
        const std::uint64_t firstLength = engine->ChannelGetLength(first, kPosByte);
        EXPECT_EQ(firstLength, cut * 2);
        // Counted as heard, not as written: the second's first frames are on the server well before.
        EXPECT_TRUE(followerWaitedForTheEnd(*engine, first, second))
            << "the second moved before the first was heard to its end";
        engine->StreamFree(first);
        const std::uint64_t secondLength = engine->ChannelGetLength(second, kPosByte);
        EXPECT_TRUE(waitFor([&] { return engine->ChannelGetPosition(second, kPosByte) == secondLength; }));
        std::this_thread::sleep_for(200ms);
        const auto heard = recorder.finish();
        const Seam seam = measureSeam(heard);
        EXPECT_LE(seam.silence, c.silence);
        // The sine's own step as the monitor has it: PipeWire mixes the mono stream into the stereo sink and
        // back 3 dB louder than PulseAudio does, so every step there is larger by the same factor.
        const auto peakOf = [](const std::vector<std::int16_t>& samples) {
            int peak = 1;
            for (std::int16_t sample : samples) peak = std::max(peak, std::abs(static_cast<int>(sample)));
            return peak;
        };
        const double gain = static_cast<double>(peakOf(heard)) / peakOf(whole);
        const int allowed = static_cast<int>(gain * (ownStep + c.stepTolerance));
        EXPECT_LE(seam.step, allowed)
            << "the sine's own: " << ownStep << ", heard " << gain << " times as loud";
        EXPECT_LE(seam.stepAroundSilence, static_cast<int>(gain * (ownStep + c.seamStepTolerance)))
            << "the sine's own: " << ownStep << ", heard " << gain << " times as loud";
        // A seam shorter than soundsIn's gap counts as tone.
        EXPECT_NEAR(toneSeconds(heard), 2.0, 0.015);
        std::printf(
            "%s: %zu samples of silence, largest step %d, %d around the silence (the sine's own %d, heard "
            "%.3f "
            "times as loud)\n",
            c.name, seam.silence, seam.step, seam.stepAroundSilence, ownStep, gain);
        engine->StreamFree(second);
    }
}

// Taken off in the last 100 ms, when its first samples are already in the server's buffer: none of them
// is heard, and the playing one still reaches its length.
// The silence written over the freed one's frames comes in whole frames of any size: a 24-bit stereo frame
// is 6 bytes, which no block of a power of two holds whole.
TEST_F(PulseEngine, QueuedStreamFreedJustBeforeTheBoundary_NothingOfItIsHeard) {
    for (const WavSamples samples : {WavSamples::Int16, WavSamples::Int24}) {
        SCOPED_TRACE(8 * bytesOf(samples));
        const auto file = [&](const std::string& name) {
            if (samples == WavSamples::Int16) return toneFile(name, 1);
            const std::string path = dir.path("deep_" + name);
            EXPECT_TRUE(writeDeepWav(path, kRate, 2, samples, deepSignal(kRate, 2, kRate, samples)));
            return path;
        };
        const StreamHandle first = engine->StreamCreateFile(false, file("first.wav"), 0, 0, 0);
        const StreamHandle second = engine->StreamCreateFile(false, file("second.wav"), 0, 0, 0);
        MonitorRecorder recorder;
        ASSERT_TRUE(recorder.ok());
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(engine->ChannelPlay(first, false));
        ASSERT_TRUE(engine->ChannelQueue(first, second));
        const std::uint64_t length = engine->ChannelGetLength(first, kPosByte);
        const std::uint64_t nearTheEnd = engine->ChannelSeconds2Bytes(first, 0.1);
        ASSERT_TRUE(
            waitFor([&] { return engine->ChannelGetPosition(first, kPosByte) + nearTheEnd >= length; }));
        engine->StreamFree(second);
        EXPECT_TRUE(waitFor([&] { return engine->ChannelGetPosition(first, kPosByte) == length; }));
        std::this_thread::sleep_for(400ms);
        EXPECT_NEAR(toneSeconds(recorder.finish()), 1.0, 0.03);
        engine->StreamFree(first);
    }
}

// 44.1, 48 and 44.1 kHz in turn, each queued while the one before plays: each takes over on its own server
// stream once the one before was heard to its end, stays at 0 until then, and ends exactly at its length,
// so that the next can follow it in turn.
TEST_F(PulseEngine, StreamsOfAnotherRate_EachFollowsTheOneBefore_AndEndsAtItsLength) {
    const unsigned rates[] = {kRate, 48000, kRate};
    std::vector<StreamHandle> streams;
    for (unsigned rate : rates) {
        const std::string path = dir.path("tone" + std::to_string(streams.size()) + ".wav");
        writeWav(path, rate, 1, sine(rate * 6 / 10, 1, rate, 440.0));
        streams.push_back(engine->StreamCreateFile(false, path, 0, 0, 0));
        ASSERT_NE(streams.back(), 0u);
    }
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(engine->ChannelPlay(streams[0], false));
    for (std::size_t i = 0; i + 1 < streams.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(engine->ChannelQueue(streams[i], streams[i + 1]));
        EXPECT_TRUE(followerWaitedForTheEnd(*engine, streams[i], streams[i + 1]))
            << "the next one moved before this one was heard to its end";
        // The window frees the one that ended at the advance; its follower plays on.
        engine->StreamFree(streams[i]);
    }
    const std::uint64_t lastLength = engine->ChannelGetLength(streams.back(), kPosByte);
    EXPECT_TRUE(waitFor([&] { return engine->ChannelGetPosition(streams.back(), kPosByte) == lastLength; }));
    std::this_thread::sleep_for(200ms);
    const auto heard = recorder.finish();
    EXPECT_NEAR(toneSeconds(heard), 1.8, 0.02);  // two seams, each counted as tone below soundsIn's gap
    EXPECT_LE(measureSeam(heard).silence, kFollowSilence);
    engine->StreamFree(streams.back());
}

// Run by CTest with PULSE_SERVER naming a socket nobody listens on.
TEST(PulseEngineNoServer, Init_Fails_AndPlayFails) {
    auto engine = createPulseEngine();
    bool initialised = true;
    EXPECT_TRUE(returns([&] { initialised = engine->Init(-1, 44100, 0, nullptr, nullptr); }));
    EXPECT_FALSE(initialised);
    EXPECT_EQ(lastEngineError(*engine), EngineError::NoServer);
    TempTree dir;
    writeWav(dir.path("a.wav"), kRate, 1, sine(1000, 1, kRate, 440));
    StreamHandle stream = engine->StreamCreateFile(false, dir.path("a.wav"), 0, 0, 0);
    EXPECT_NE(stream, 0u);
    EXPECT_FALSE(engine->ChannelPlay(stream, false));
    EXPECT_TRUE(engine->StreamFree(stream));
    EXPECT_TRUE(engine->Free());
}

TEST(PulseEngineNoServer, WithoutInit_StreamsOpen_ButDoNotPlay) {
    auto engine = createPulseEngine();
    TempTree dir;
    writeWav(dir.path("a.wav"), kRate, 1, sine(1000, 1, kRate, 440));
    StreamHandle stream = engine->StreamCreateFile(false, dir.path("a.wav"), 0, 0, 0);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(engine->ChannelGetLength(stream, kPosByte), 2000u);
    EXPECT_FALSE(engine->ChannelPlay(stream, false));
    EXPECT_EQ(lastEngineError(*engine), EngineError::NotInitialized);
    EXPECT_TRUE(engine->ChannelSetPosition(stream, 100, kPosByte));
    EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), 100u);
}

}  // namespace
}  // namespace quillfen::engine::test
