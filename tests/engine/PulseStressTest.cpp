// Track changes, gapless advances, seeks, pauses and frees at random moments on a real sound server,
// aimed at the moments where the server's answers and the engine's threads cross: the end of a segment
// (drain, end check), the boundary of a queued stream, and a stream freed just as it ends. The sanitizers
// are what find a callback that outlives its output; the test itself checks that the engine still plays
// a stream to its end afterwards. QF_STRESS_SEED and QF_STRESS_ROUNDS change the run.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "SoundServer.h"
#include "TempTree.h"
#include "WavFile.h"
#include "engine/Engine.h"

namespace quillfen::engine::test {
namespace {

using namespace quillfen::testing;
using namespace std::chrono_literals;

unsigned long fromEnvironment(const char* name, unsigned long fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoul(value, nullptr, 10) : fallback;
}

// Tells a hang rather than leaving it to the runner's timeout, which kills the test without a word: when
// no step is made for a long while, says which round and action the test is in, then sends SIGABRT to the
// test's thread, whose stack the sanitizers then print (handle_abort), showing the call that waits.
class HangWatch {
  public:
    explicit HangWatch(std::string run)
        : run_(std::move(run)),
          tested_(::pthread_self()),
          watcher_([this](std::stop_token stop) { watch(stop); }) {}

    void step(const char* action, unsigned long round) {
        action_.store(action);
        round_.store(round);
        steps_.fetch_add(1);
    }

  private:
    // Far beyond any step's length (a second or so), well inside the runner's 300 s.
    static constexpr std::chrono::seconds kQuiet{90};

    void watch(std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any rest;
        std::unique_lock lock(mutex);
        for (std::uint64_t seen = steps_.load();;) {
            if (rest.wait_for(lock, stop, kQuiet, [] { return false; }) || stop.stop_requested()) return;
            const std::uint64_t now = steps_.load();
            if (now != seen) {
                seen = now;
                continue;
            }
            std::fprintf(stderr, "no step for %lld s: %s, round %lu, in \"%s\"\n",
                         static_cast<long long>(kQuiet.count()), run_.c_str(), round_.load(), action_.load());
            std::fflush(stderr);
            ::pthread_kill(tested_, SIGABRT);
            return;
        }
    }

    const std::string run_;
    const pthread_t tested_;
    std::atomic<const char*> action_{"set-up"};
    std::atomic<unsigned long> round_{0};
    std::atomic<std::uint64_t> steps_{0};
    std::jthread watcher_;  // last: stopped and joined first
};

struct File {
    std::string path;
    unsigned rate;
    unsigned channels;
};

class PulseStress : public ::testing::Test {
  protected:
    void SetUp() override {
        // Short files, so that ends, boundaries and end checks come often; two formats, so that an
        // advance is sometimes a chain in the same server stream and sometimes a follower on its own.
        const struct {
            const char* name;
            unsigned rate;
            unsigned channels;
            double seconds;
        } shapes[] = {{"a.wav", 44100, 1, 0.15}, {"b.wav", 44100, 1, 0.4},   {"c.wav", 48000, 2, 0.25},
                      {"d.wav", 48000, 2, 0.6},  {"e.wav", 22050, 1, 0.093}, {"f.wav", 44100, 2, 1.0}};
        for (const auto& shape : shapes) {
            const std::string path = dir.path(shape.name);
            const auto frames = static_cast<std::size_t>(shape.seconds * shape.rate);
            writeWav(path, shape.rate, shape.channels, sine(frames, shape.channels, shape.rate, 440.0));
            files.push_back({path, shape.rate, shape.channels});
        }
        // Shorter than what the server holds: played out as it starts, its end checked from the start.
        tiny = {dir.path("tiny.wav"), 44100, 1};
        writeWav(tiny.path, 44100, 1, sine(882, 1, 44100, 440.0));
        engine = createPulseEngine();
        ASSERT_TRUE(engine->Init(-1, 44100, 0, nullptr, nullptr))
            << "no server at " << std::getenv("PULSE_SERVER");
    }
    void TearDown() override {
        if (engine) engine->Free();
    }

    TempTree dir;
    std::vector<File> files;
    File tiny;
    std::unique_ptr<AudioEngine> engine;
};

TEST_F(PulseStress, RandomChangesAdvancesSeeksPausesAndFrees_EngineStillPlaysToTheEnd) {
    const unsigned long seed = fromEnvironment("QF_STRESS_SEED", 21);
    const unsigned long rounds = fromEnvironment("QF_STRESS_ROUNDS", 300);
    const std::string run = "QF_STRESS_SEED=" + std::to_string(seed) + " on " + soundServerKind();
    SCOPED_TRACE(run);
    HangWatch hang(run);
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    auto below = [&](unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random); };

    // The playing stream first, then what is queued behind it; older ones are freed.
    std::deque<StreamHandle> live;
    auto open = [&] {
        const File& file = files[below(static_cast<unsigned>(files.size()))];
        return engine->StreamCreateFile(false, file.path, 0, 0, 0);
    };
    auto freeAll = [&] {
        while (!live.empty()) {
            engine->StreamFree(live.front());
            live.pop_front();
        }
    };
    // Waits for about `ms`, sometimes a little less or more, polling the position as the window does.
    unsigned long round = 0;
    auto waitAbout = [&](unsigned ms) {
        hang.step("a wait", round);
        const unsigned jittered = ms + below(21);
        for (unsigned waited = 0; waited < jittered; waited += 5) {
            if (!live.empty()) engine->ChannelGetPosition(live.front(), kPosByte);
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5u, jittered - waited)));
        }
    };
    // How long until the stream's end is heard, from what the engine tells.
    auto remainingMs = [&](StreamHandle stream) -> unsigned {
        const std::uint64_t length = engine->ChannelGetLength(stream, kPosByte);
        const std::uint64_t position = engine->ChannelGetPosition(stream, kPosByte);
        if (length == kEngineError || position == kEngineError || position >= length) return 0;
        return static_cast<unsigned>(engine->ChannelBytes2Seconds(stream, length - position) * 1000);
    };

    for (; round < rounds; ++round) {
        static constexpr const char* kActions[] = {
            "a track change", "a track change",   "an advance queued", "an advance queued",
            "a seek",         "a pause and play", "a free at the end", "a burst of changes",
            "a stop"};
        const unsigned action = below(9);
        hang.step(kActions[action], round);
        switch (action) {
            case 0:  // a track change: everything goes, a new one plays
            case 1: {
                freeAll();
                StreamHandle stream = open();
                ASSERT_NE(stream, 0u);
                engine->ChannelPlay(stream, false);
                live.push_back(stream);
                break;
            }
            case 2:  // an advance queued behind the playing one
            case 3: {
                if (live.empty() || live.size() > 2) break;
                StreamHandle next = open();
                ASSERT_NE(next, 0u);
                engine->ChannelQueue(live.back(), next);
                live.push_back(next);
                break;
            }
            case 4: {  // a seek, often close to the end, so that the end check runs soon
                if (live.empty()) break;
                const StreamHandle stream = live[below(static_cast<unsigned>(live.size()))];
                const std::uint64_t length = engine->ChannelGetLength(stream, kPosByte);
                const std::uint64_t tail = engine->ChannelSeconds2Bytes(stream, 0.001 * below(120));
                engine->ChannelSetPosition(
                    stream, below(3) == 0 ? length / 2 : length - std::min(tail, length), kPosByte);
                break;
            }
            case 5:  // a pause, then play again (which restarts a stream that has ended)
                if (live.empty()) break;
                engine->ChannelPause(live.front());
                waitAbout(below(30));
                engine->ChannelPlay(live.front(), false);
                break;
            case 6: {  // the playing one freed about when its end is heard: the advance, as the window does
                if (live.empty()) break;
                waitAbout(remainingMs(live.front()) > 40 ? remainingMs(live.front()) - 40 : 0);
                engine->StreamFree(live.front());
                live.pop_front();
                if (!live.empty()) engine->ChannelPlay(live.front(), false);
                break;
            }
            case 7: {
                // A burst of changes between tracks that end as they start, as a user runs down a list of
                // 20 ms files: a free lands now and then while the end check's reading of the server's
                // clock is on its way.
                for (int change = 0; change < 30; ++change) {
                    freeAll();
                    const StreamHandle stream = engine->StreamCreateFile(false, tiny.path, 0, 0, 0);
                    ASSERT_NE(stream, 0u);
                    engine->ChannelPlay(stream, false);
                    live.push_back(stream);
                    waitAbout(below(30));
                }
                break;
            }
            default:  // a stop, now and then
                if (!live.empty() && below(4) == 0) engine->ChannelStop(live.front());
                break;
        }
        waitAbout(below(40));
    }
    hang.step("the frees after the last round", round);
    freeAll();

    // The engine survived and still plays: a stream heard to its end.
    hang.step("the last stream, played to its end", round);
    StreamHandle last = engine->StreamCreateFile(false, files[1].path, 0, 0, 0);
    ASSERT_NE(last, 0u);
    ASSERT_TRUE(engine->ChannelPlay(last, false));
    const std::uint64_t length = engine->ChannelGetLength(last, kPosByte);
    // A deadline against a hang only.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (engine->ChannelGetPosition(last, kPosByte) != length && std::chrono::steady_clock::now() < until) {
        hang.step("the last stream, played to its end", round);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(engine->ChannelGetPosition(last, kPosByte), length);
    engine->StreamFree(last);
}

}  // namespace
}  // namespace quillfen::engine::test
