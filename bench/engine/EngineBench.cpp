// Speed and cost of the engine against the bare libraries, on inputs made here at bench time:
//   engine_bench INPUT_DIR [RUNS]
// INPUT_DIR keeps the generated files between runs (made with sox and lame when missing). Prints one
// line per measurement with the engine's median, the baseline's median, their ratio and the limit.
//   engine_bench bit-exact WORK_DIR SERVER
// plays each sample format to the float sink of the sound server PULSE_SERVER names (pulse-server's
// "float": float32 stereo at 44.1 kHz, nothing resampled) and compares its monitor frame for frame with
// the file's own samples (an MP3's with libmpg123's float decode); SERVER (pulseaudio or pipewire) names it.
#include <mpg123.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "BitExact.h"
#include "Children.h"
#include "MonitorRecorder.h"
#include "Table.h"
#include "WavFile.h"
#include "engine/Engine.h"

namespace {

using quillfen::AudioEngine;
using quillfen::StreamHandle;
namespace bench = quillfen::bench;
namespace engine = quillfen::engine;
using bench::medianOf;

// An empty file counts as missing, so make() produces it again.
bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// `command` must end where an output path can follow, since the quoted path is appended to it. The
// result goes to a .part file and is renamed only on success, so an interrupted run leaves no
// half-made input that exists() would accept next time.
void make(const std::string& path, const std::string& command) {
    if (exists(path)) return;
    std::fprintf(stderr, "making %s ...\n", path.c_str());
    std::string temporary = path + ".part";
    std::string full = command + " '" + temporary + "' && mv '" + temporary + "' '" + path + "'";
    if (std::system(full.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", full.c_str());
        std::exit(2);
    }
}

// Pink noise with a slow tremolo: a spectrum like music's, so the encoder and decoder do real work.
std::string sourceOf(int seconds) {
    return "sox -n -r 44100 -c 2 -b 16 -t wav - synth " + std::to_string(seconds) +
           " pinknoise tremolo 2 40 gain -8 2>/dev/null";
}

// Only differences between two readings mean anything, as the steady clock's zero is arbitrary.
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds (user + system) of a child process running `argv`.
double childCpuSeconds(const std::vector<std::string>& argv) {
    try {
        // finish(0) sends no signal and waits for the natural end, so the usage covers the child's
        // whole run, its start-up included. A child that cannot start or exits with another status
        // than 0 ends the bench with 2, because its time would be no baseline.
        bench::Child child(argv, ".", bench::Child::Output::Discarded);
        const rusage usage = child.finish(0);
        if (child.exitStatus() == 0) return bench::cpuSeconds(usage);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    std::fprintf(stderr, "%s failed\n", argv[0].c_str());
    std::exit(2);
}

// CPU seconds of this process (all engine threads) to decode the whole file on the virtual device, the
// clock advanced as fast as possible and nothing kept.
double engineDecodeCpu(const std::string& path) {
    auto device = engine::createVirtualDevice();
    device->setKeepHeard(false);
    auto audio = engine::createVirtualEngine(device);
    audio->Init(-1, 44100, 0, nullptr, nullptr);
    // The device and engine are set up before this reading; opening, decoding and freeing the
    // stream are counted, as opening and closing the file are in bareSndfileCpu().
    double start = bench::ownCpuSeconds();
    StreamHandle stream = audio->StreamCreateFile(false, path, 0, 0, 0);
    if (stream == 0 || !audio->ChannelPlay(stream, false)) {
        std::fprintf(stderr, "the engine cannot play %s\n", path.c_str());
        std::exit(2);
    }
    // Half the largest 64-bit number, 2^63 - 1, is far beyond the length of these inputs, so a
    // single call plays the stream to its end.
    device->advance(~std::uint64_t{0} / 2);
    // Without this check a decode that stopped early would pass for a fast one.
    if (audio->ChannelGetPosition(stream, 0) != audio->ChannelGetLength(stream, 0)) {
        std::fprintf(stderr, "the engine did not reach the end of %s\n", path.c_str());
        std::exit(2);
    }
    audio->StreamFree(stream);
    return bench::ownCpuSeconds() - start;
}

// The baseline for WAV decoding: libsndfile reads the file as 16-bit samples in blocks of 4096
// frames and drops them. The buffer holds 4096 samples per channel, 8192 for stereo, because
// sf_readf_short counts frames and not samples.
double bareSndfileCpu(const std::string& path) {
    double start = bench::ownCpuSeconds();
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    std::vector<short> buffer(4096 * static_cast<std::size_t>(info.channels));
    while (sf_readf_short(file, buffer.data(), 4096) > 0) {
    }
    sf_close(file);
    return bench::ownCpuSeconds() - start;
}

// Times StreamCreateFile alone. Creating the engine and freeing the stream stay outside the two
// readings, and Init is not called, so no playback set-up enters the figure.
double engineOpenWall(const std::string& path) {
    auto device = engine::createVirtualDevice();
    auto audio = engine::createVirtualEngine(device);
    double start = wallSeconds();
    StreamHandle stream = audio->StreamCreateFile(false, path, 0, 0, 0);
    double took = wallSeconds() - start;
    if (stream == 0) {
        std::fprintf(stderr, "the engine refused %s\n", path.c_str());
        std::exit(2);
    }
    audio->StreamFree(stream);
    return took;
}

// The least work that finds the exact length of an MP3 without a length tag: mpg123_scan walks
// through the whole file, after which mpg123_length can answer. Creating and deleting the handle
// are inside the timing. A file that yields no length ends the bench with 2.
double bareScanWall(const std::string& path) {
    double start = wallSeconds();
    mpg123_handle* handle = mpg123_new(nullptr, nullptr);
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    mpg123_open(handle, path.c_str());
    long rate = 0;
    int channels = 0, encoding = 0;
    mpg123_getformat(handle, &rate, &channels, &encoding);
    mpg123_scan(handle);
    off_t length = mpg123_length(handle);
    mpg123_close(handle);
    mpg123_delete(handle);
    double took = wallSeconds() - start;
    if (length <= 0) std::exit(2);
    return took;
}

void row(const char* what, double ours, double base, const char* baseName, double limit, const char* unit,
         double scale, bool& allOk) {
    const bool ok = ours / base <= limit;
    allOk = allOk && ok;
    char goal[32];
    std::snprintf(goal, sizeof goal, "<= %.1f", limit);
    bench::printRow({.what = what,
                     .ours = ours * scale,
                     .unit = unit,
                     .baseline = baseName,
                     .base = base * scale,
                     .goal = goal,
                     .ok = ok});
}

// What the float sink's monitor heard of `path` played alone to its end: every sounding frame of
// `expected` recorded, or the recorder's all after a minute (a hang).
std::vector<float> heardOnTheFloatSink(const std::string& path, const std::vector<float>& expected) {
    ::setenv("PULSE_SINK", quillfen::testing::kFloatSink, 1);
    // libpulse takes its default sink from PULSE_SINK, so the variable has to be set while the
    // engine connects. It is removed right after Init so that it does not steer later connections.
    auto audio = engine::createPulseEngine();
    const bool initialised = audio->Init(-1, 44100, 0, nullptr, nullptr);
    ::unsetenv("PULSE_SINK");
    // The recorder is opened before the stream plays; frames played earlier would be absent from
    // the comparison.
    quillfen::testing::MonitorRecorder recorder(quillfen::testing::kFloatMonitor);
    if (!initialised || !recorder.ok()) {
        std::fprintf(stderr, "no sound server or no float sink at %s\n", std::getenv("PULSE_SERVER"));
        std::exit(2);
    }
    // Counts the frames in which at least one channel is not 0. For the stereo samples 0, 0, 0.5,
    // 0, 0, 0 that is 1. Silence before and after the signal thus plays no part in deciding when
    // the recording is complete.
    std::size_t sounding = 0;
    for (std::size_t i = 0; i + 1 < expected.size(); i += 2)
        if (expected[i] != 0 || expected[i + 1] != 0) ++sounding;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const StreamHandle stream = audio->StreamCreateFile(false, path, 0, 0, 0);
    if (stream == 0 || !audio->ChannelPlay(stream, false)) {
        std::fprintf(stderr, "the engine cannot play %s\n", path.c_str());
        std::exit(2);
    }
    // When the minute runs out the recording is still returned, and the comparison then reports
    // the frames that did not arrive.
    const double until = wallSeconds() + 60;
    while (recorder.soundingFrames() < sounding && wallSeconds() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    audio->StreamFree(stream);
    audio->Free();
    return recorder.finishFloats();
}

// For each format this writes a test file, works out the floats the sink should receive, plays the
// file through the engine and compares the recording with them. Returns 0 when the rows that count
// are exact and 1 otherwise; a file that cannot be made or played exits with 2.
int bitExact(const std::string& dir, const std::string& server) {
    using quillfen::testing::WavSamples;
    namespace t = quillfen::testing;
    mkdir(dir.c_str(), 0755);
    constexpr unsigned kRate = 44100, kChannels = 2;
    // Three seconds: 132300 frames.
    constexpr std::size_t kFrames = 3 * kRate;
    struct Case {
        const char* name;
        WavSamples samples;
        bool mp3;
    };
    const Case cases[] = {{"16-bit WAV", WavSamples::Int16, false},
                          {"24-bit WAV", WavSamples::Int24, false},
                          {"32-bit WAV", WavSamples::Int32, false},
                          {"float WAV", WavSamples::Float32, false},
                          {"192 kbps MP3", WavSamples::Int16, true}};
    bool allOk = true;
    bench::printHeading("measurement (bit-exact on a float32 sink)", "engine");
    int i = 0;
    for (const Case& c : cases) {
        // The cases are numbered from 0, giving bit-exact-0.wav up to bit-exact-4.mp3. The MP3 is
        // encoded from a WAV that keeps its own name beside it, bit-exact-4.mp3.wav.
        const std::string path = dir + "/bit-exact-" + std::to_string(i++) + (c.mp3 ? ".mp3" : ".wav");
        const std::string data = t::deepSignal(kFrames, kChannels, kRate, c.samples);
        if (!t::writeDeepWav(c.mp3 ? path + ".wav" : path, kRate, kChannels, c.samples, data)) std::exit(2);
        // `nearest` holds the file's samples as floats; `asServed` holds what this server is
        // expected to deliver of them. They differ only where the server's own conversion loses
        // bits.
        std::vector<float> nearest, asServed;
        if (c.mp3) {
            const std::string encode = "lame --quiet -b 192 '" + path + ".wav' '" + path + "'";
            unsigned channels = 0;
            if (std::system(encode.c_str()) != 0) std::exit(2);
            // The encoding is lossy, so the reference is the decoded MP3 and not the samples that
            // went into it.
            nearest = asServed = t::decodeMp3Floats(path, channels);
        } else {
            nearest = t::asFloats(c.samples, data);
            // PipeWire takes a 32-bit stream into its float graph from the top 24 bits.
            asServed = t::asFloats(c.samples, data, server == "pipewire");
        }
        const std::vector<float> heard = heardOnTheFloatSink(path, asServed);
        // With `counts` false the row is for information: it always shows ok and leaves the exit
        // status alone.
        const auto printComparison = [&](const std::string& what, const std::vector<float>& expected,
                                         const std::string& goal, bool counts) {
            const t::FrameComparison result = t::compareFrames(heard, expected, kChannels);
            const bool ok = !counts || result.exact();
            allOk = allOk && ok;
            bench::printRow({.what = what,
                             .ours = static_cast<double>(result.differing + result.missing),
                             .unit = "frames",
                             .baseline = "differ, of",
                             .base = static_cast<double>(result.compared + result.missing),
                             .goal = goal,
                             .ok = ok,
                             .decimals = 0,
                             .ratio = false});
        };
        const std::string what = "bit-exact, " + server + " float sink: " + c.name;
        // When the server's conversion changes nothing, one row says it all. Otherwise the row
        // against `asServed` decides, and the second shows how far the result is from the nearest
        // floats.
        if (asServed == nearest) {
            printComparison(what, nearest, "0", true);
        } else {
            printComparison(what + " (as it converts)", asServed, "0", true);
            printComparison(what + " (nearest float)", nearest, "none", false);
        }
    }
    return allOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "bit-exact") return bitExact(argv[2], argv[3]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT_DIR [RUNS]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    // At least five runs: "3" gives 5, "9" gives 9, and text that is no number reads as 0 and
    // gives 5.
    int runs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
    mkdir(dir.c_str(), 0755);
    const std::string wav10 = dir + "/ten_minutes.wav";
    const std::string mp310 = dir + "/ten_minutes_128k.mp3";
    const std::string mp360 = dir + "/sixty_minutes_tagged.mp3";
    const std::string mp360untagged = dir + "/sixty_minutes_untagged.mp3";
    // The second sox writes to a real file, where it can go back and fill in the header's length,
    // which it cannot do in a pipe. It needs -t wav because the .part suffix tells it no format.
    make(wav10, sourceOf(600) + " | sox -t wav - -t wav");
    make(mp310, sourceOf(600) + " | lame --quiet -b 128 -");
    make(mp360, sourceOf(3600) + " | lame --quiet -q 9 -b 128 -");
    // -t leaves out the tag that holds the length, so opening this file needs a scan, while the
    // one above can be answered from its first frame.
    make(mp360untagged, sourceOf(3600) + " | lame --quiet -q 9 -b 128 -t -");

    // Warm the page cache so that every run reads from memory.
    for (const std::string& path : {wav10, mp310, mp360, mp360untagged})
        bareScanWall(path == wav10 ? mp310 : path);
    // The WAV is warmed through libsndfile, because bareScanWall() exits on a file without an MPEG
    // length; the loop above scans mp310 a second time in its place.
    bareSndfileCpu(wav10);

    bool allOk = true;
    bench::printHeading("measurement (median of " + std::to_string(runs) + " runs)", "engine");
    // The engine's CPU time is taken within this process and the baseline's from a separate mpg123
    // process, whose -t decodes without playing. Opening the file is part of both figures.
    row("decode 10-min 128 kbps MP3, CPU", medianOf(runs, [&] { return engineDecodeCpu(mp310); }),
        medianOf(runs,
                 [&] {
                     return childCpuSeconds({"mpg123", "-q", "-t", mp310});
                 }),
        "mpg123 -q -t", 1.2, "s", 1.0, allOk);
    row("decode 10-min WAV, CPU", medianOf(runs, [&] { return engineDecodeCpu(wav10); }),
        medianOf(runs, [&] { return bareSndfileCpu(wav10); }), "sf_readf_short loop", 2.0, "s", 1.0, allOk);
    double tagged = medianOf(runs, [&] { return engineOpenWall(mp360); });
    // A fixed limit of 5 ms, not a ratio, so row() does not fit and the verdict is worked out
    // here. A median of 0.0032 s prints as 3.20 ms and passes.
    const bool taggedOk = tagged <= 0.005;
    allOk = allOk && taggedOk;
    bench::printRow({.what = "StreamCreateFile 60-min MP3 with length tag",
                     .ours = tagged * 1e3,
                     .unit = "ms",
                     .baseline = "(limit)",
                     .base = 5.0,
                     .goal = "<= 5 ms",
                     .ok = taggedOk,
                     .ratio = false});
    // Without the tag the engine is held to 1.2 times a bare scan of the same file. Both are wall
    // times in seconds, printed in milliseconds through the scale of 1e3.
    row("StreamCreateFile 60-min MP3 without tag",
        medianOf(runs, [&] { return engineOpenWall(mp360untagged); }),
        medianOf(runs, [&] { return bareScanWall(mp360untagged); }), "bare mpg123_scan", 1.2, "ms", 1e3,
        allOk);
    // 1 means a limit was missed; 2 is kept for wrong usage and for inputs or tools that failed.
    return allOk ? 0 : 1;
}
