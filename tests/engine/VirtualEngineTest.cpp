// The engine on the virtual device: the test moves the clock and reads back exactly what was heard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "BitExact.h"
#include "TestFiles.h"
#include "engine/Engine.h"

namespace quillfen::engine::test {
namespace {

// The shared test signals, WAV writer and temporary tree.
using namespace quillfen::testing;

constexpr std::uint64_t kToTheEnd = ~std::uint64_t{0} / 2;

class VirtualEngine : public ::testing::Test {
  protected:
    void SetUp() override {
        device = createVirtualDevice();
        engine = createVirtualEngine(device);
        ASSERT_TRUE(engine->Init(-1, 44100, 0, nullptr, nullptr));
    }

    StreamHandle open(const std::string& path) { return engine->StreamCreateFile(false, path, 0, 0, 0); }

    // Plays the whole stream from wherever it is and returns what was heard.
    std::vector<std::int16_t> playToEnd(StreamHandle stream) {
        EXPECT_TRUE(engine->ChannelPlay(stream, false));
        device->advance(kToTheEnd);
        return device->takeHeard();
    }

    // Every sample of the file, as the engine decodes it from the start.
    std::vector<std::int16_t> decodeAll(const std::string& path) {
        StreamHandle stream = open(path);
        EXPECT_NE(stream, 0u) << path;
        std::vector<std::int16_t> all = playToEnd(stream);
        engine->StreamFree(stream);
        return all;
    }

    std::string wavOf(const std::string& name, unsigned rate, unsigned channels, std::size_t frames) {
        std::string path = dir.path(name);
        writeWav(path, rate, channels, testSignal(frames, channels, rate));
        return path;
    }

    std::string mp3Of(const std::string& name, unsigned rate, unsigned channels, std::size_t frames,
                      const std::string& options = "") {
        std::string wav = wavOf(name + ".source.wav", rate, channels, frames);
        std::string mp3 = dir.path(name);
        encodeMp3(wav, mp3, options);
        return mp3;
    }

    TempTree dir;
    std::shared_ptr<VirtualDevice> device;
    std::unique_ptr<AudioEngine> engine;
};

// Where two sample sequences of equal size first differ by more than `tolerance`; -1 when they do not.
std::ptrdiff_t firstDifference(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b,
                               int tolerance = 0) {
    auto [ia, ib] =
        std::mismatch(a.begin(), a.end(), b.begin(), b.end(),
                      [&](std::int16_t x, std::int16_t y) { return std::abs(x - y) <= tolerance; });
    return ia == a.end() && ib == b.end() ? -1 : ia - a.begin();
}

// A WAV header whose RIFF and data sizes both say 0, as a recorder leaves them before it finalises.
std::string zeroSizes(std::string header) {
    std::fill_n(header.begin() + 4, 4, '\0');
    std::fill_n(header.end() - 4, 4, '\0');
    return header;
}

std::string samplesAsBytes(const std::vector<std::int16_t>& samples) {
    return {reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(std::int16_t)};
}

std::vector<std::int16_t> tail(const std::vector<std::int16_t>& all, std::size_t fromSample) {
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(fromSample, all.size())), all.end()};
}

TEST_F(VirtualEngine, GetVersion_HighWordIsInterface0204) { EXPECT_EQ(engine->GetVersion() >> 16, 0x0204u); }

TEST_F(VirtualEngine, Init_DeviceUnavailable_Fails) {
    auto offline = createVirtualDevice();
    offline->setAvailable(false);
    auto other = createVirtualEngine(offline);
    EXPECT_FALSE(other->Init(-1, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(lastEngineError(*other), EngineError::NoServer);
}

struct WavCase {
    const char* name;
    unsigned rate;
    unsigned channels;
    std::size_t frames;
    WavLayout layout;
};

TEST_F(VirtualEngine, Wav_LengthAndHeardBytes_AreExactFrames) {
    const WavCase cases[] = {
        {"stereo_44100.wav", 44100, 2, 44100, WavLayout::Pcm},
        {"mono_8000_odd_length.wav", 8000, 1, 12345, WavLayout::Pcm},
        {"six_channels_48000.wav", 48000, 6, 4801, WavLayout::Pcm},
        {"extensible_stereo.wav", 22050, 2, 7777, WavLayout::Extensible},
        {"rf64_stereo.wav", 44100, 2, 5000, WavLayout::Rf64},
        {"one_frame.wav", 44100, 2, 1, WavLayout::Pcm},
    };
    for (const WavCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.path(c.name);
        std::vector<std::int16_t> signal = testSignal(c.frames, c.channels, c.rate);
        writeWav(path, c.rate, c.channels, signal, c.layout);
        StreamHandle stream = open(path);
        ASSERT_NE(stream, 0u) << describe(lastEngineError(*engine));
        std::uint64_t bytes = c.frames * c.channels * 2;
        EXPECT_EQ(engine->ChannelGetLength(stream, kPosByte), bytes);
        EXPECT_DOUBLE_EQ(engine->ChannelBytes2Seconds(stream, bytes), static_cast<double>(c.frames) / c.rate);
        // Seconds back to bytes lands on the same frame, also through microseconds as the media controls
        // carry them.
        const std::uint64_t frameBytes = c.channels * 2;
        for (const std::uint64_t frame :
             {std::uint64_t{0}, std::uint64_t{1}, c.frames / 3, c.frames - 1, c.frames}) {
            const double seconds = engine->ChannelBytes2Seconds(stream, frame * frameBytes);
            EXPECT_EQ(engine->ChannelSeconds2Bytes(stream, seconds), frame * frameBytes) << frame;
            EXPECT_EQ(engine->ChannelSeconds2Bytes(stream, std::round(seconds * 1e6) / 1e6),
                      frame * frameBytes)
                << frame;
        }
        EXPECT_EQ(engine->ChannelSeconds2Bytes(stream, -1.0), 0u);
        EXPECT_EQ(playToEnd(stream), signal);
        EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), bytes);
        engine->StreamFree(stream);
    }
}

// Formats libsndfile decodes to 16 bits, made by sox; soxi counts the frames independently.
TEST_F(VirtualEngine, Wav_EncodedFormats_PlayTheirWholeLength) {
    const char* encodings[] = {"-e unsigned -b 8", "-e signed -b 24", "-e signed -b 32",
                               "-e float -b 32",   "-e float -b 64",  "-e a-law",
                               "-e u-law",         "-e ms-adpcm",     "-e ima-adpcm"};
    int i = 0;
    for (const char* encoding : encodings) {
        SCOPED_TRACE(encoding);
        std::string path = dir.path("encoded" + std::to_string(i++) + ".wav");
        ASSERT_TRUE(
            run("sox -n -r 8000 -c 1 " + std::string(encoding) + " '" + path + "' synth 0.5001 sine 440"));
        StreamHandle stream = open(path);
        ASSERT_NE(stream, 0u);
        std::vector<std::int16_t> heard = playToEnd(stream);
        EXPECT_EQ(engine->ChannelGetLength(stream, kPosByte), heard.size() * 2);
        EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), heard.size() * 2);
        // libsndfile reads ADPCM in whole blocks, so up to one block of padding counts as audio.
        bool adpcm = std::string(encoding).find("adpcm") != std::string::npos;
        EXPECT_GE(heard.size(), 4000u);
        EXPECT_LE(heard.size(), adpcm ? 4001u + 1024u : 4001u);
        // A 440 Hz tone at full level, not silence or noise: its peak is near the sine's amplitude.
        int peak = 0;
        for (std::int16_t s : heard) peak = std::max(peak, std::abs(static_cast<int>(s)));
        EXPECT_GT(peak, 20000);
        engine->StreamFree(stream);
    }
}

// The bytes of `runs` as one, when all are of `format`; empty (and a failure) otherwise.
std::string bytesOf(const std::vector<HeardRun>& runs, const AudioFormat& format) {
    std::string bytes;
    for (const HeardRun& run : runs) {
        EXPECT_TRUE(run.format == format) << "a run of another format";
        bytes.append(reinterpret_cast<const char*>(run.bytes.data()), run.bytes.size());
    }
    return bytes;
}

std::string floatBytes(const std::vector<float>& samples) {
    return {reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)};
}

// Each file reaches the device in its own sample format, every bit as the file holds it, from the start
// and from a seek; positions and lengths still count 16-bit bytes.
TEST_F(VirtualEngine, EachSampleFormat_ReachesTheDeviceAsTheFileHoldsIt) {
    struct Case {
        const char* name;
        WavSamples samples;
        SampleFormat sent;
        unsigned channels;
    };
    const Case cases[] = {
        {"16-bit.wav", WavSamples::Int16, SampleFormat::S16, 2},
        {"24-bit.wav", WavSamples::Int24, SampleFormat::S24, 2},
        {"24-bit_mono.wav", WavSamples::Int24, SampleFormat::S24, 1},
        {"32-bit.wav", WavSamples::Int32, SampleFormat::S32, 2},
        {"float.wav", WavSamples::Float32, SampleFormat::F32, 3},
    };
    constexpr unsigned kRate = 44100;
    constexpr std::size_t kFrames = 20011;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = deepSignal(kFrames, c.channels, kRate, c.samples);
        const std::string path = dir.path(c.name);
        ASSERT_TRUE(writeDeepWav(path, kRate, c.channels, c.samples, data));
        const AudioFormat format{kRate, c.channels, c.sent};
        StreamHandle stream = open(path);
        ASSERT_NE(stream, 0u);
        EXPECT_EQ(engine->ChannelGetLength(stream, kPosByte), kFrames * c.channels * 2);
        ASSERT_TRUE(engine->ChannelPlay(stream, false));
        device->advance(kToTheEnd);
        EXPECT_TRUE(bytesOf(device->takeHeardRuns(), format) == data);
        EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), kFrames * c.channels * 2);
        const std::size_t frame = kFrames / 3 + 1;
        ASSERT_TRUE(engine->ChannelSetPosition(stream, frame * c.channels * 2, kPosByte));
        ASSERT_TRUE(engine->ChannelPlay(stream, false));
        device->advance(kToTheEnd);
        EXPECT_TRUE(bytesOf(device->takeHeardRuns(), format) ==
                    data.substr(frame * c.channels * bytesOf(c.samples)));
        engine->StreamFree(stream);
    }
    // 8-bit reaches it as 16-bit, shifted up, and 64-bit float as the nearest 32-bit float.
    const std::string eight = dir.path("8-bit.wav"), double64 = dir.path("double.wav");
    ASSERT_TRUE(run("sox -n -r 8000 -c 1 -e unsigned -b 8 '" + eight + "' synth 0.1 sine 440"));
    ASSERT_TRUE(run("sox -n -r 8000 -c 1 -e float -b 64 '" + double64 + "' synth 0.1 sine 440"));
    for (const auto& [path, sent] :
         {std::pair{eight, SampleFormat::S16}, std::pair{double64, SampleFormat::F32}}) {
        StreamHandle stream = open(path);
        ASSERT_TRUE(engine->ChannelPlay(stream, false));
        device->advance(kToTheEnd);
        const auto runs = device->takeHeardRuns();
        ASSERT_EQ(runs.size(), 1u) << path;
        EXPECT_TRUE(runs[0].format == (AudioFormat{8000, 1, sent})) << path;
        EXPECT_EQ(runs[0].bytes.size(), 800u * sampleBytes(sent)) << path;
        engine->StreamFree(stream);
    }
}

// An MP3 reaches the device as libmpg123's own float decode, gapless, sample for sample.
TEST_F(VirtualEngine, Mp3_ReachesTheDeviceAsLibmpg123sFloatDecode) {
    const std::string path = mp3Of("float.mp3", 44100, 2, 30000, "-b 160");
    unsigned channels = 0;
    const std::vector<float> decoded = decodeMp3Floats(path, channels);
    ASSERT_EQ(channels, 2u);
    StreamHandle stream = open(path);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(engine->ChannelGetLength(stream, kPosByte), 30000u * 2 * 2);
    ASSERT_TRUE(engine->ChannelPlay(stream, false));
    device->advance(kToTheEnd);
    EXPECT_TRUE(bytesOf(device->takeHeardRuns(), {44100, 2, SampleFormat::F32}) == floatBytes(decoded));
    engine->StreamFree(stream);
}

struct Mp3Case {
    const char* name;
    unsigned rate;
    unsigned channels;
    std::size_t frames;
    const char* lameOptions;
};

// With the LAME/Info tag, gapless decoding gives back exactly the frames that were encoded.
TEST_F(VirtualEngine, Mp3_Tagged_LengthIsTheEncodedFramesExactly) {
    const Mp3Case cases[] = {
        {"mpeg1_stereo_44100.mp3", 44100, 2, 44100, ""},
        {"mpeg1_mono_48000_vbr.mp3", 48000, 1, 30001, "-V 4"},
        {"mpeg2_mono_22050.mp3", 22050, 1, 12345, "-b 64"},
        {"mpeg25_stereo_8000.mp3", 8000, 2, 9000, ""},
        {"id3v2_and_id3v1_tags.mp3", 44100, 2, 20000,
         "--add-id3v2 --pad-id3v2-size 5000 --tt Title --ta Artist"},
    };
    for (const Mp3Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = mp3Of(c.name, c.rate, c.channels, c.frames, c.lameOptions);
        StreamHandle stream = open(path);
        ASSERT_NE(stream, 0u);
        std::uint64_t bytes = c.frames * c.channels * 2;
        EXPECT_EQ(engine->ChannelGetLength(stream, kPosByte), bytes);
        EXPECT_EQ(playToEnd(stream).size() * 2, bytes);
        EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), bytes);
        EXPECT_DOUBLE_EQ(engine->ChannelBytes2Seconds(stream, bytes), static_cast<double>(c.frames) / c.rate);
        engine->StreamFree(stream);
    }
}

// Without the tag nothing says the length; the frame scan finds what decoding really gives.
TEST_F(VirtualEngine, Mp3_Untagged_LengthFromFrameScanEqualsDecodedFrames) {
    const Mp3Case cases[] = {
        {"untagged_cbr.mp3", 44100, 2, 30000, "-t"},
        {"untagged_mono_24000.mp3", 24000, 1, 20000, "-t"},
        // lame leaves the tag out when it does not fit a frame, as at 32 kbps MPEG 2 mono.
        {"tag_does_not_fit.mp3", 22050, 1, 5000, "-b 32"},
    };
    for (const Mp3Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = mp3Of(c.name, c.rate, c.channels, c.frames, c.lameOptions);
        StreamHandle stream = open(path);
        ASSERT_NE(stream, 0u);
        std::uint64_t length = engine->ChannelGetLength(stream, kPosByte);
        EXPECT_GE(length, c.frames * c.channels * 2);
        EXPECT_EQ(playToEnd(stream).size() * 2, length);
        EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), length);
        engine->StreamFree(stream);
    }
    // A VBR file without tag: libsndfile cut such files short; the scan must not.
    std::string vbr = mp3Of("untagged_vbr.mp3", 44100, 2, 50000, "-t -V 2");
    StreamHandle stream = open(vbr);
    ASSERT_NE(stream, 0u);
    EXPECT_EQ(playToEnd(stream).size() * 2, engine->ChannelGetLength(stream, kPosByte));
    EXPECT_GE(engine->ChannelGetLength(stream, kPosByte), 50000u * 4);
}

// A header may claim any rate; the engine's buffer must not follow it into gigabytes.
TEST_F(VirtualEngine, AbsurdSampleRate_Plays_WithABoundedBuffer) {
    std::string path = dir.path("rate_2000000000.wav");
    std::vector<std::int16_t> signal = testSignal(5000, 2, 44100);
    writeWav(path, 2000000000u, 2, signal);
    StreamHandle stream = open(path);
    ASSERT_NE(stream, 0u);
    EXPECT_TRUE(playToEnd(stream) == signal);
}

// A WAV without a single frame to play is no file to play: StreamCreateFile fails as for any other.
TEST_F(VirtualEngine, WavWithoutFrames_IsRefused) {
    const std::string header = wavHeader(44100, 2, 0);
    const std::pair<const char*, std::string> cases[] = {
        {"empty_data_chunk.wav", header},
        {"zero_size_data_chunk_and_nothing_after.wav", header},
        {"header_promising_frames_that_are_not_there.wav", wavHeader(44100, 2, 4000)},
        {"less_than_one_frame.wav", wavHeader(44100, 2, 4000) + "\x01\x02\x03"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        writeBytes(dir.path(name), bytes);
        EXPECT_EQ(open(dir.path(name)), 0u);
        EXPECT_EQ(lastEngineError(*engine), EngineError::NotAudio);
    }
}

TEST_F(VirtualEngine, Unsupported_MemoryStreamsAndOtherModes_Fail) {
    std::string path = wavOf("modes.wav", 44100, 2, 100);
    EXPECT_EQ(engine->StreamCreateFile(true, path, 0, 0, 0), 0u);
    EXPECT_EQ(lastEngineError(*engine), EngineError::Unsupported);
    StreamHandle stream = open(path);
    EXPECT_FALSE(engine->ChannelSetPosition(stream, 0, 1));
    EXPECT_EQ(engine->ChannelGetLength(stream, 1), kEngineError);
}

TEST_F(VirtualEngine, EngineStop_PausesEveryStream_PlayResumes) {
    std::string path = wavOf("engine_stop.wav", 44100, 2, 10000);
    std::vector<std::int16_t> all = decodeAll(path);
    StreamHandle stream = open(path);
    ASSERT_TRUE(engine->ChannelPlay(stream, false));
    device->advance(2500);
    EXPECT_TRUE(engine->Stop());
    EXPECT_EQ(device->advance(100), 0u);
    ASSERT_TRUE(engine->ChannelPlay(stream, false));
    device->advance(kToTheEnd);
    EXPECT_TRUE(device->takeHeard() == all);
}

TEST_F(VirtualEngine, PlayedToEnd_PositionEqualsLengthAndStaysThere) {
    for (const std::string& path : {wavOf("end.wav", 44100, 2, 10000), mp3Of("end.mp3", 44100, 2, 10000)}) {
        SCOPED_TRACE(path);
        StreamHandle stream = open(path);
        std::uint64_t length = engine->ChannelGetLength(stream, kPosByte);
        ASSERT_TRUE(engine->ChannelPlay(stream, false));
        EXPECT_EQ(device->advance(4000), 4000u);
        EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), 4000u * 4);
        EXPECT_EQ(device->advance(6000), 6000u);
        EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), length);
        EXPECT_EQ(device->advance(5000), 0u);
        EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), length);
        engine->StreamFree(stream);
    }
}

TEST_F(VirtualEngine, Position_IsWhatWasHeard_NotWhatWasDecodedAhead) {
    StreamHandle stream = open(wavOf("ahead.wav", 44100, 2, 44100));
    ASSERT_TRUE(engine->ChannelPlay(stream, false));
    usleep(20000);  // the worker decodes ahead meanwhile
    EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), 0u);
    device->advance(123);
    EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), 123u * 4);
}

// The property that catches most seek bugs: decoding all equals seeking to a point and decoding from there.
TEST_F(VirtualEngine, SeekWhileStopped_ThenPlay_HearsTheFullDecodeFromThere) {
    const std::size_t frames = 20000;
    for (const std::string& path : {wavOf("seek.wav", 44100, 2, frames), mp3Of("seek.mp3", 44100, 2, frames),
                                    mp3Of("seek_untagged.mp3", 22050, 1, frames, "-t")}) {
        SCOPED_TRACE(path);
        std::vector<std::int16_t> all = decodeAll(path);
        StreamHandle probe = open(path);
        const unsigned channels = engine->ChannelGetLength(probe, kPosByte) == all.size() * 2 &&
                                          path.find("untagged") != std::string::npos
                                      ? 1
                                      : 2;
        engine->StreamFree(probe);
        const std::uint64_t length = all.size() / channels;
        for (std::uint64_t frame :
             {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{577}, std::uint64_t{1152},
              std::uint64_t{4097}, length / 2 + 3, length - 1, length}) {
            SCOPED_TRACE(frame);
            StreamHandle stream = open(path);
            ASSERT_TRUE(engine->ChannelSetPosition(stream, frame * channels * 2, kPosByte));
            EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), frame * channels * 2);
            std::vector<std::int16_t> heard = playToEnd(stream);
            ASSERT_EQ(heard.size(), (length - frame) * channels);
            std::vector<std::int16_t> expected = tail(all, frame * channels);
            // mpg123 restarts its synthesis filterbank at a seek: a rare sample can round 1 LSB apart
            // (measured: one in 20,000). A frame lost or shifted differs by thousands on this signal.
            int tolerance = path.ends_with(".mp3") ? 1 : 0;
            std::ptrdiff_t at = firstDifference(heard, expected, tolerance);
            EXPECT_EQ(at, -1) << "heard " << heard[at] << " instead of " << expected[at];
            EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), length * channels * 2);
            engine->StreamFree(stream);
        }
    }
}

// libsndfile seeks inside ADPCM blocks and across other encodings; each must land on the exact frame.
TEST_F(VirtualEngine, WavSeek_EncodedFormats_HearsTheFullDecodeFromThere) {
    const char* encodings[] = {"-e ms-adpcm", "-e ima-adpcm", "-e a-law", "-e float -b 32",
                               "-e signed -b 24"};
    int i = 0;
    for (const char* encoding : encodings) {
        SCOPED_TRACE(encoding);
        std::string path = dir.path("seek_encoded" + std::to_string(i++) + ".wav");
        ASSERT_TRUE(run("sox -R -n -r 11025 -c 2 " + std::string(encoding) + " '" + path +
                        "' synth 2 pinknoise gain -3"));
        std::vector<std::int16_t> all = decodeAll(path);
        const std::uint64_t length = all.size() / 2;
        for (std::uint64_t frame = 0; frame < length; frame += length / 11 + 37) {
            SCOPED_TRACE(frame);
            StreamHandle stream = open(path);
            ASSERT_TRUE(engine->ChannelSetPosition(stream, frame * 4, kPosByte));
            EXPECT_TRUE(playToEnd(stream) == tail(all, frame * 2));
            engine->StreamFree(stream);
        }
    }
}

// Noise makes the encoder lean on the bit reservoir; in small frames (MPEG 2 mono, 8 kbps, low VBR) it
// reaches back several frames, and a seek that does not refill it decodes garbage after the target.
TEST_F(VirtualEngine, Mp3SeekInNoise_SmallFramesAndVbr_HearsTheFullDecodeFromThere) {
    struct Case {
        const char* name;
        unsigned rate;
        unsigned channels;
        const char* lameOptions;
    };
    const Case cases[] = {
        {"noise_mpeg2_mono_22050.mp3", 22050, 1, "-t"},
        {"noise_mpeg25_mono_8000_8kbps.mp3", 8000, 1, "-b 8"},
        {"noise_stereo_vbr_lowest.mp3", 44100, 2, "-V 9"},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t frames = c.rate * 3;
        std::vector<std::int16_t> noise(frames * c.channels);
        for (std::int16_t& s : noise)
            s = static_cast<std::int16_t>(static_cast<int>(random() % 20001) - 10000);
        std::string wav = dir.path(std::string(c.name) + ".wav");
        writeWav(wav, c.rate, c.channels, noise);
        std::string path = dir.path(c.name);
        encodeMp3(wav, path, c.lameOptions);
        std::vector<std::int16_t> all = decodeAll(path);
        const std::uint64_t length = all.size() / c.channels;
        for (std::uint64_t frame = 1; frame < length; frame += length / 23 + 101) {
            SCOPED_TRACE(frame);
            StreamHandle stream = open(path);
            ASSERT_TRUE(engine->ChannelSetPosition(stream, frame * c.channels * 2, kPosByte));
            std::vector<std::int16_t> heard = playToEnd(stream);
            std::vector<std::int16_t> expected = tail(all, frame * c.channels);
            ASSERT_EQ(heard.size(), expected.size());
            std::ptrdiff_t at = firstDifference(heard, expected, 1);
            EXPECT_EQ(at, -1) << "heard " << heard[at] << " instead of " << expected[at];
            engine->StreamFree(stream);
        }
    }
}

TEST_F(VirtualEngine, SeekWhilePlaying_HearsTheStartThenTheTarget) {
    std::string path = mp3Of("seek_playing.mp3", 44100, 2, 30000);
    std::vector<std::int16_t> all = decodeAll(path);
    StreamHandle stream = open(path);
    ASSERT_TRUE(engine->ChannelPlay(stream, false));
    device->advance(5000);
    ASSERT_TRUE(engine->ChannelSetPosition(stream, 20001 * 4, kPosByte));
    EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), 20001u * 4);
    device->advance(kToTheEnd);
    std::vector<std::int16_t> expected(all.begin(), all.begin() + 5000 * 2);
    std::vector<std::int16_t> rest = tail(all, 20001 * 2);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_TRUE(device->takeHeard() == expected);
    EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), engine->ChannelGetLength(stream, kPosByte));
}

TEST_F(VirtualEngine, SeekBeyondLength_ClampsToLength) {
    StreamHandle stream = open(wavOf("clamp.wav", 44100, 2, 1000));
    ASSERT_TRUE(engine->ChannelSetPosition(stream, 1000000, kPosByte));
    EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), 4000u);
    // An odd byte count falls back to the frame it lies in.
    ASSERT_TRUE(engine->ChannelSetPosition(stream, 4 * 10 + 3, kPosByte));
    EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), 40u);
}

TEST_F(VirtualEngine, SeekWhilePaused_StaysPausedAtTarget_ThenResumesThere) {
    std::string path = wavOf("seek_paused.wav", 44100, 1, 20000);
    std::vector<std::int16_t> all = decodeAll(path);
    StreamHandle stream = open(path);
    ASSERT_TRUE(engine->ChannelPlay(stream, false));
    device->advance(100);
    ASSERT_TRUE(engine->ChannelPause(stream));
    device->takeHeard();
    ASSERT_TRUE(engine->ChannelSetPosition(stream, 15000 * 2, kPosByte));
    EXPECT_EQ(device->advance(1000), 0u);
    EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), 15000u * 2);
    ASSERT_TRUE(engine->ChannelPlay(stream, false));
    device->advance(kToTheEnd);
    EXPECT_TRUE(device->takeHeard() == tail(all, 15000));
}

TEST_F(VirtualEngine, PauseAndResume_NoSampleLostOrRepeated) {
    for (const std::string& path :
         {wavOf("pause.wav", 44100, 2, 30000), mp3Of("pause.mp3", 44100, 2, 30000)}) {
        SCOPED_TRACE(path);
        std::vector<std::int16_t> all = decodeAll(path);
        StreamHandle stream = open(path);
        ASSERT_TRUE(engine->ChannelPlay(stream, false));
        std::uint64_t heardFrames = 0;
        for (std::uint64_t step : {1u, 999u, 4096u, 7u, 5000u}) {
            heardFrames += device->advance(step);
            ASSERT_TRUE(engine->ChannelPause(stream));
            EXPECT_EQ(device->advance(3000), 0u);
            EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), heardFrames * 4);
            ASSERT_TRUE(engine->ChannelPlay(stream, false));
        }
        device->advance(kToTheEnd);
        EXPECT_TRUE(device->takeHeard() == all);
        engine->StreamFree(stream);
    }
}

TEST_F(VirtualEngine, Stop_ThenPlay_StartsFromTheBeginning) {
    std::string path = wavOf("stop.wav", 44100, 2, 10000);
    std::vector<std::int16_t> all = decodeAll(path);
    StreamHandle stream = open(path);
    ASSERT_TRUE(engine->ChannelPlay(stream, false));
    device->advance(3000);
    ASSERT_TRUE(engine->ChannelStop(stream));
    EXPECT_EQ(device->advance(100), 0u);
    EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), 0u);
    EXPECT_FALSE(engine->ChannelPause(stream));
    EXPECT_EQ(lastEngineError(*engine), EngineError::NotPlaying);
    EXPECT_TRUE(device->takeHeard() == std::vector<std::int16_t>(all.begin(), all.begin() + 3000 * 2));
    EXPECT_TRUE(playToEnd(stream) == all);
}

TEST_F(VirtualEngine, PlayAfterEnd_StartsAgainFromTheBeginning) {
    std::string path = wavOf("again.wav", 8000, 1, 3000);
    StreamHandle stream = open(path);
    std::vector<std::int16_t> first = playToEnd(stream);
    EXPECT_TRUE(playToEnd(stream) == first);
}

// A stream that played to its end has stopped: a seek moves it without starting it.
TEST_F(VirtualEngine, SeekAfterEnd_MovesWithoutPlaying_ThenPlayContinuesFromThere) {
    std::string path = wavOf("seek_after_end.wav", 8000, 1, 3000);
    StreamHandle stream = open(path);
    std::vector<std::int16_t> all = playToEnd(stream);
    ASSERT_TRUE(engine->ChannelSetPosition(stream, 1000 * 2, kPosByte));
    EXPECT_EQ(device->advance(500), 0u);
    EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), 1000u * 2);
    EXPECT_TRUE(playToEnd(stream) == tail(all, 1000));
}

TEST_F(VirtualEngine, StreamFree_ZeroAndStaleHandles_AreHarmless_AndHandlesAreNotReused) {
    EXPECT_FALSE(engine->StreamFree(0));
    std::string path = wavOf("free.wav", 44100, 2, 1000);
    StreamHandle first = open(path);
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(engine->StreamFree(first));
    EXPECT_FALSE(engine->StreamFree(first));
    StreamHandle second = open(path);
    EXPECT_NE(second, first);
    EXPECT_EQ(engine->ChannelGetPosition(first, kPosByte), kEngineError);
    EXPECT_EQ(engine->ChannelGetLength(first, kPosByte), kEngineError);
    EXPECT_FALSE(engine->ChannelPlay(first, false));
    EXPECT_FALSE(engine->ChannelSetPosition(first, 0, kPosByte));
    EXPECT_LT(engine->ChannelBytes2Seconds(first, 100), 0.0);
    EXPECT_EQ(engine->ChannelSeconds2Bytes(first, 1.0), kEngineError);
    EXPECT_EQ(lastEngineError(*engine), EngineError::NoSuchStream);
    // A playing stream can be freed, and so can all at once.
    ASSERT_TRUE(engine->ChannelPlay(second, false));
    device->advance(10);
    EXPECT_TRUE(engine->StreamFree(second));
    StreamHandle third = open(path);
    EXPECT_GT(third, second);
    EXPECT_TRUE(engine->Stop());
    EXPECT_TRUE(engine->Free());
    EXPECT_EQ(engine->ChannelGetLength(third, kPosByte), kEngineError);
}

TEST_F(VirtualEngine, WavNamedMp3_PlaysByContent) {
    std::string path = dir.path("really_a_wav.mp3");
    std::vector<std::int16_t> signal = testSignal(3000, 2, 44100);
    writeWav(path, 44100, 2, signal);
    StreamHandle stream = open(path);
    ASSERT_NE(stream, 0u);
    EXPECT_TRUE(playToEnd(stream) == signal);
}

TEST_F(VirtualEngine, TwoStreams_PlayIndependently) {
    std::string a = wavOf("a.wav", 44100, 1, 5000);
    std::string b = wavOf("b.wav", 8000, 2, 2000);
    StreamHandle sa = open(a);
    StreamHandle sb = open(b);
    ASSERT_TRUE(engine->ChannelPlay(sa, false));
    device->advance(1000);
    ASSERT_TRUE(engine->ChannelPlay(sb, false));
    device->advance(1500);
    EXPECT_EQ(engine->ChannelGetPosition(sa, kPosByte), 2500u * 2);
    EXPECT_EQ(engine->ChannelGetPosition(sb, kPosByte), 1500u * 4);
    device->advance(kToTheEnd);
    EXPECT_EQ(engine->ChannelGetPosition(sa, kPosByte), engine->ChannelGetLength(sa, kPosByte));
    EXPECT_EQ(engine->ChannelGetPosition(sb, kPosByte), engine->ChannelGetLength(sb, kPosByte));
}

TEST_F(VirtualEngine, DeviceLostWhilePlaying_IsReported_PlayFails_ThenContinuesWhereItWasHeard) {
    std::string path = wavOf("lost.wav", 44100, 2, 20000);
    std::vector<std::int16_t> all = decodeAll(path);
    StreamHandle stream = open(path);
    ASSERT_TRUE(engine->ChannelPlay(stream, false));
    device->advance(7000);
    EXPECT_FALSE(engine->ChannelOutputLost(stream));
    device->setAvailable(false);
    EXPECT_TRUE(engine->ChannelOutputLost(stream));
    EXPECT_EQ(device->advance(1000), 0u);
    EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), 7000u * 4);
    EXPECT_FALSE(engine->ChannelPlay(stream, false));
    EXPECT_EQ(lastEngineError(*engine), EngineError::NoServer);
    // Paused, it is no longer playing into a lost output.
    EXPECT_TRUE(engine->ChannelPause(stream));
    EXPECT_FALSE(engine->ChannelOutputLost(stream));
    device->setAvailable(true);
    ASSERT_TRUE(engine->ChannelPlay(stream, false));
    EXPECT_FALSE(engine->ChannelOutputLost(stream));
    device->advance(kToTheEnd);
    EXPECT_TRUE(device->takeHeard() == all);
}

// ---- Bad input: never a crash or hang; refused, or what can be decoded plays and the stream ends at length.

std::string id3TagOnly() {
    std::string frame = std::string("TIT2") + std::string("\0\0\0\x06\0\0", 6) + std::string("\0title", 6);
    std::string size = {0, 0, 0, static_cast<char>(frame.size())};
    return std::string("ID3\x03\x00\x00", 6) + size + frame;
}

TEST_F(VirtualEngine, BadInput_NotAudio_IsRefused) {
    std::mt19937 random(1234);
    std::string noise(64 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    std::string text;
    for (int i = 0; i < 200; ++i) text += "This is a text file, not an MP3. Line " + std::to_string(i) + "\n";
    const std::pair<const char*, std::string> cases[] = {
        {"zero_length.mp3", ""},
        {"text.mp3", text},
        {"random_bytes.mp3", noise},
        {"id3_tag_only.mp3", id3TagOnly()},
        {"id3_then_text.mp3", id3TagOnly() + text},
        {"riff_header_only.wav", "RIFF\x04\0\0\0WAVE"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        writeBytes(dir.path(name), bytes);
        EXPECT_EQ(open(dir.path(name)), 0u);
        EXPECT_EQ(lastEngineError(*engine), EngineError::NotAudio);
    }
    // 100 channels: more than any sound server takes.
    writeWav(dir.path("hundred_channels.wav"), 8000, 100, testSignal(10, 100, 8000));
    EXPECT_EQ(open(dir.path("hundred_channels.wav")), 0u);
    EXPECT_EQ(open(dir.path("does_not_exist.mp3")), 0u);
    EXPECT_EQ(lastEngineError(*engine), EngineError::FileOpen);
    EXPECT_EQ(open(dir.path("")), 0u);  // a directory
}

TEST_F(VirtualEngine, BadInput_ManyRandomFiles_AreRefused) {
    std::mt19937 random(99);
    for (int i = 0; i < 50; ++i) {
        std::string noise(1000 + random() % 100000, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        std::string path = dir.path("noise" + std::to_string(i) + ".mp3");
        writeBytes(path, noise);
        EXPECT_EQ(open(path), 0u) << "random file " << i << " of " << noise.size() << " bytes";
    }
}

// mpg123 alone "decodes" most programs as layer I noise; copied at test time from this machine.
TEST_F(VirtualEngine, BadInput_ProgramBinaries_AreRefused) {
    int tried = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/bin")) {
        if (tried == 60) break;
        std::error_code error;
        if (!entry.is_regular_file(error) || entry.file_size(error) < 4096) continue;
        std::string bytes = readBytes(entry.path());
        if (bytes.rfind("\x7f"
                        "ELF",
                        0) != 0)
            continue;
        std::string path = dir.path("program" + std::to_string(tried++) + ".mp3");
        writeBytes(path, bytes);
        EXPECT_EQ(open(path), 0u) << entry.path();
        std::filesystem::remove(path);
    }
    EXPECT_GT(tried, 10);
}

TEST_F(VirtualEngine, BadInput_TruncatedOrLying_PlaysWhatIsThere_AndEndsAtLength) {
    // A WAV whose data chunk claims ten times what the file holds: the length is what can be read.
    std::vector<std::int16_t> signal = testSignal(5000, 2, 44100);
    std::string lying = dir.path("lying_data_chunk.wav");
    writeWav(lying, 44100, 2, signal, WavLayout::Pcm, 5000 * 4 * 10);
    // A WAV cut in the middle of a frame.
    std::string whole = readBytes(wavOf("whole.wav", 44100, 2, 5000));
    std::string truncatedWav = dir.path("truncated_in_frame.wav");
    writeBytes(truncatedWav, whole.substr(0, 44 + 3000 * 4 + 3));
    // An MP3 cut in the middle of a frame, its tag still promising the whole length.
    std::string mp3 = readBytes(mp3Of("whole.mp3", 44100, 2, 40000));
    std::string truncatedMp3 = dir.path("truncated_in_frame.mp3");
    writeBytes(truncatedMp3, mp3.substr(0, mp3.size() / 2 + 37));
    // Recordings never finalised: the data chunk (and the RIFF size) say 0 bytes, the frames follow all the
    // same, also behind a chunk before the data.
    std::string zeroSize = dir.path("zero_size_data_chunk.wav");
    writeBytes(zeroSize, zeroSizes(wavHeader(44100, 2, 0)) + samplesAsBytes(signal));
    std::string zeroSizeAfterList = dir.path("zero_size_data_chunk_after_list.wav");
    std::string withList = wavHeader(44100, 2, 0);
    withList.insert(12, std::string("LIST\x05\0\0\0INFOx\0", 14));
    writeBytes(zeroSizeAfterList, zeroSizes(withList) + samplesAsBytes(signal) + "\x07");
    std::string truncatedUntagged = dir.path("truncated_untagged.mp3");
    writeBytes(truncatedUntagged,
               readBytes(mp3Of("whole_untagged.mp3", 44100, 2, 40000, "-t")).substr(0, 5000));

    struct Case {
        std::string path;
        std::uint64_t length;  // 0: whatever can be decoded, as long as it plays to it
    };
    const Case cases[] = {
        {lying, 5000 * 4},        {zeroSize, 5000 * 4}, {zeroSizeAfterList, 5000 * 4},
        {truncatedWav, 3000 * 4}, {truncatedMp3, 0},    {truncatedUntagged, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        StreamHandle stream = open(c.path);
        ASSERT_NE(stream, 0u);
        std::uint64_t length = engine->ChannelGetLength(stream, kPosByte);
        if (c.length != 0) {
            EXPECT_EQ(length, c.length);
        }
        std::vector<std::int16_t> heard = playToEnd(stream);
        // The total shown is what is heard: a cut MP3's tag no longer counts.
        EXPECT_EQ(heard.size() * 2, length);
        EXPECT_GT(heard.size(), 0u);
        if (c.length == 5000 * 4) {
            EXPECT_EQ(heard, signal);
        }
        EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), length);
        engine->StreamFree(stream);
    }
}

TEST_F(VirtualEngine, FileVanishesOrShrinksWhilePlaying_StreamStillEndsAtLength) {
    for (const std::string& path :
         {mp3Of("vanish.mp3", 44100, 2, 100000), wavOf("vanish.wav", 44100, 2, 100000)}) {
        SCOPED_TRACE(path);
        StreamHandle stream = open(path);
        ASSERT_TRUE(engine->ChannelPlay(stream, false));
        device->advance(1000);
        std::filesystem::resize_file(path, 2000);
        std::filesystem::remove(path);
        device->advance(kToTheEnd);
        EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), engine->ChannelGetLength(stream, kPosByte));
        // A seek into the part that is gone still ends at the length.
        engine->ChannelSetPosition(stream, 50000 * 4, kPosByte);
        ASSERT_TRUE(engine->ChannelPlay(stream, false));
        device->advance(kToTheEnd);
        EXPECT_EQ(engine->ChannelGetPosition(stream, kPosByte), engine->ChannelGetLength(stream, kPosByte));
        engine->StreamFree(stream);
    }
}

// The gapless advance: a stream queued behind a playing one follows it sample for sample on its output.
class QueuedStream : public VirtualEngine {
  protected:
    void SetUp() override {
        VirtualEngine::SetUp();
        firstSamples = countingSamples(1000, 1);
        secondSamples = countingSamples(700, 5001);
        writeWav(dir.path("first.wav"), 44100, 1, firstSamples);
        writeWav(dir.path("second.wav"), 44100, 1, secondSamples);
        first = open(dir.path("first.wav"));
        second = open(dir.path("second.wav"));
        ASSERT_TRUE(engine->ChannelPlay(first, false));
        device->advance(400);
        ASSERT_TRUE(engine->ChannelQueue(first, second));
    }
    std::uint64_t position(StreamHandle stream) { return engine->ChannelGetPosition(stream, kPosByte); }

    std::vector<std::int16_t> firstSamples, secondSamples;
    StreamHandle first = 0, second = 0;
};

TEST_F(QueuedStream, FollowsSampleForSample_EachPositionCountsItsOwnHeardSamples) {
    EXPECT_EQ(device->advance(600), 600u);
    EXPECT_EQ(position(first), 2000u);  // exactly its length once its last sample is heard
    EXPECT_EQ(position(second), 0u);
    EXPECT_EQ(device->advance(250), 250u);
    EXPECT_EQ(position(first), 2000u);
    EXPECT_EQ(position(second), 500u);
    EXPECT_TRUE(engine->ChannelPlay(second, false));  // already playing: goes on
    engine->ChannelStop(first);
    engine->StreamFree(first);
    EXPECT_EQ(device->advance(kToTheEnd), 450u);
    EXPECT_EQ(position(second), 1400u);

    std::vector<std::int16_t> expected(firstSamples.begin(), firstSamples.end());
    expected.insert(expected.end(), secondSamples.begin(), secondSamples.end());
    EXPECT_EQ(device->takeHeard(), expected);
}

TEST_F(QueuedStream, TakenOffBeforeTheBoundary_OnlyThePlayingOneIsHeard) {
    struct Case {
        const char* name;
        void (*takeOff)(AudioEngine&, StreamHandle first, StreamHandle second);
        std::size_t heardAfter;  // samples of first heard after the take-off
    };
    const Case cases[] = {
        {"next freed", [](AudioEngine& e, StreamHandle, StreamHandle s) { e.StreamFree(s); }, 600},
        {"next stopped", [](AudioEngine& e, StreamHandle, StreamHandle s) { e.ChannelStop(s); }, 600},
        {"next moved", [](AudioEngine& e, StreamHandle, StreamHandle s) { e.ChannelSetPosition(s, 0, 0); },
         600},
        {"playing seeked",
         [](AudioEngine& e, StreamHandle f, StreamHandle) { e.ChannelSetPosition(f, 1600, 0); }, 200},
        {"playing freed", [](AudioEngine& e, StreamHandle f, StreamHandle) { e.StreamFree(f); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (first == 0) SetUp();
        device->takeHeard();
        c.takeOff(*engine, first, second);
        device->advance(kToTheEnd);
        EXPECT_EQ(device->takeHeard().size(), c.heardAfter);
        if (position(second) == kEngineError) {  // freed
            first = 0;
            continue;
        }
        EXPECT_EQ(position(second), 0u);
        EXPECT_FALSE(engine->ChannelPause(second));  // not playing: it is off the queue
        // Off the queue, it still plays by itself from its start.
        ASSERT_TRUE(engine->ChannelPlay(second, false));
        device->advance(kToTheEnd);
        EXPECT_EQ(device->takeHeard(), secondSamples);
        engine->StreamFree(first);
        engine->StreamFree(second);
        first = second = 0;
    }
}

TEST_F(QueuedStream, Refused_WhenNotPlaying_PlayedOut_OrAlreadyQueued) {
    writeWav(dir.path("third.wav"), 44100, 1, countingSamples(100, 9));
    writeWav(dir.path("stereo.wav"), 44100, 2, countingSamples(200, 9));
    writeWav(dir.path("48k.wav"), 48000, 1, countingSamples(100, 9));
    const StreamHandle third = open(dir.path("third.wav"));
    EXPECT_FALSE(engine->ChannelQueue(first, third));  // one is queued already
    EXPECT_FALSE(engine->ChannelQueue(first, open(dir.path("stereo.wav"))));
    EXPECT_FALSE(engine->ChannelQueue(first, open(dir.path("48k.wav"))));
    engine->StreamFree(second);
    EXPECT_TRUE(engine->ChannelQueue(first, open(dir.path("48k.wav"))));
    EXPECT_FALSE(engine->ChannelQueue(first, third));
    EXPECT_FALSE(engine->ChannelQueue(first, first));
    EXPECT_FALSE(engine->ChannelQueue(third, second));  // not playing
    EXPECT_FALSE(engine->ChannelQueue(first, 9999));
    device->advance(600);
    EXPECT_FALSE(engine->ChannelQueue(first, third));  // first has given its last sample
}

TEST_F(QueuedStream, OtherFormat_StartsOnItsOwnOutputOnceThePlayingOneHasDrained) {
    engine->StreamFree(second);
    const auto stereo = countingSamples(600, 7000);
    writeWav(dir.path("stereo.wav"), 48000, 2, stereo);
    const StreamHandle other = open(dir.path("stereo.wav"));
    ASSERT_TRUE(engine->ChannelQueue(first, other));
    EXPECT_TRUE(engine->ChannelPlay(other, false));
    device->takeHeard();
    device->advance(600);
    EXPECT_EQ(position(first), 2000u);
    EXPECT_EQ(position(other), 0u);
    EXPECT_EQ(device->takeHeard(), std::vector<std::int16_t>(firstSamples.begin() + 400, firstSamples.end()));
    device->advance(100);
    EXPECT_EQ(position(other), 100u * 4);
    device->advance(kToTheEnd);
    EXPECT_EQ(device->takeHeard(), stereo);
}

// lame puts its encoder delay and padding in the LAME tag; decoded gapless, two halves encoded apart join
// where they were cut, within the codec's error, and each is exactly as long as its half.
TEST_F(VirtualEngine, Mp3HalvesOfASine_QueuedOneAfterTheOther_JoinWhereTheyWereCut) {
    const std::size_t cut = 44100 + 37;
    const auto whole = sine(2 * 44100, 1, 44100, 441.7);
    std::string mp3[2];
    for (int half = 0; half < 2; ++half) {
        const std::string wav = dir.path("half" + std::to_string(half) + ".wav");
        writeWav(wav, 44100, 1,
                 half == 0 ? std::vector<std::int16_t>(whole.begin(), whole.begin() + cut)
                           : std::vector<std::int16_t>(whole.begin() + cut, whole.end()));
        mp3[half] = wav + ".mp3";
        encodeMp3(wav, mp3[half], "-b 192");
    }
    const StreamHandle first = open(mp3[0]);
    const StreamHandle second = open(mp3[1]);
    EXPECT_EQ(engine->ChannelGetLength(first, kPosByte), cut * 2);
    EXPECT_EQ(engine->ChannelGetLength(second, kPosByte), (whole.size() - cut) * 2);
    ASSERT_TRUE(engine->ChannelPlay(first, false));
    ASSERT_TRUE(engine->ChannelQueue(first, second));
    device->advance(kToTheEnd);
    const auto heard = device->takeHeard();
    ASSERT_EQ(heard.size(), whole.size());
    // A shift of one sample would be an error near the sine's largest step (1,007) all along.
    const auto largestError = [&](std::size_t from, std::size_t to) {
        int error = 0;
        for (std::size_t i = from; i < to; ++i) error = std::max(error, std::abs(heard[i] - whole[i]));
        return error;
    };
    const int inTheMiddle = largestError(10000, 30000);
    // The codec's own error on this sine is about 500; shifted by one sample it would be twice that.
    EXPECT_LT(inTheMiddle, 800);
    EXPECT_LT(largestError(cut - 1000, cut + 1000), 2 * inTheMiddle);
}

// Waits until no descriptor of this process names `path`; false at the hang deadline.
bool untilClosed(const std::string& path) {
    const auto canonical = std::filesystem::canonical(path);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        bool open = false;
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error))
            open = open || std::filesystem::read_symlink(fd.path(), error) == canonical;
        if (!open) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The one that played out stays known to the output that went on with its follower, until that hands it
// on. Started again (on an output of its own) or asked to queue another, and then freed before the
// follower, it must be let go by that output too: the follower's end would otherwise reach a freed stream.
TEST_F(QueuedStream, PlayedOutThenUsedAgain_AndFreedBeforeItsFollower_IsLetGoByTheOutputItLeft) {
    struct Case {
        const char* name;
        void (*useAgain)(AudioEngine&, StreamHandle first, StreamHandle other);
    };
    const Case cases[] = {
        {"played again",
         [](AudioEngine& e, StreamHandle f, StreamHandle) { EXPECT_TRUE(e.ChannelPlay(f, false)); }},
        {"asked to queue", [](AudioEngine& e, StreamHandle f, StreamHandle o) { e.ChannelQueue(f, o); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine->StreamFree(first);
        engine->StreamFree(second);
        device->advance(kToTheEnd);
        first = open(dir.path("first.wav"));
        second = open(dir.path("second.wav"));
        ASSERT_TRUE(engine->ChannelPlay(first, false));
        ASSERT_TRUE(engine->ChannelQueue(first, second));
        const StreamHandle other = open(dir.path("second.wav"));
        device->advance(1000 + 100);
        ASSERT_EQ(position(first), 2000u);
        ASSERT_EQ(position(second), 200u);
        c.useAgain(*engine, first, other);
        // The reaper destroys the first (its file closes) before the follower is freed and its output ends.
        engine->StreamFree(first);
        ASSERT_TRUE(untilClosed(dir.path("first.wav")));
        engine->StreamFree(second);
        engine->StreamFree(other);
        device->advance(kToTheEnd);
        first = second = 0;
    }
}

TEST_F(QueuedStream, AChainOfStreams_EachFollowsTheLast_AndFreeingTheOneBeforeTakesNothingAlong) {
    std::vector<std::int16_t> expected(firstSamples.begin() + 400, firstSamples.end());
    expected.insert(expected.end(), secondSamples.begin(), secondSamples.end());
    device->takeHeard();
    device->advance(600 + 100);
    engine->StreamFree(first);
    StreamHandle playing = second;
    std::uint64_t remaining = 600;
    for (int i = 0; i < 50; ++i) {
        const std::string name = dir.path("chain" + std::to_string(i) + ".wav");
        const auto samples = countingSamples(300, static_cast<std::int16_t>(100 * i));
        writeWav(name, 44100, 1, samples);
        const StreamHandle next = open(name);
        ASSERT_TRUE(engine->ChannelQueue(playing, next)) << i;
        expected.insert(expected.end(), samples.begin(), samples.end());
        EXPECT_EQ(device->advance(remaining + 100), remaining + 100);
        EXPECT_EQ(position(playing), engine->ChannelGetLength(playing, kPosByte));
        EXPECT_EQ(position(next), 200u);
        engine->ChannelStop(playing);
        engine->StreamFree(playing);
        playing = next;
        remaining = 200;
    }
    device->advance(kToTheEnd);
    EXPECT_EQ(device->takeHeard(), expected);
}

// Behind a 16-bit entry, one of another sample format (same rate and channels) takes over on an output of
// its own once the first has drained, each heard as its file holds it; one of the same deep format follows
// sample for sample on the same output.
TEST_F(VirtualEngine, QueuedAcrossSampleFormats_EachFollowsInItsOwnFormat) {
    struct Case {
        const char* name;
        WavSamples leader;
        WavSamples follower;  // Int16 with `mp3`: an MP3 of the follower's signal
        bool mp3;
        SampleFormat leaderSent, followerSent;
    };
    const Case cases[] = {
        {"16-bit, then 24-bit", WavSamples::Int16, WavSamples::Int24, false, SampleFormat::S16,
         SampleFormat::S24},
        {"16-bit, then 32-bit", WavSamples::Int16, WavSamples::Int32, false, SampleFormat::S16,
         SampleFormat::S32},
        {"24-bit, then float", WavSamples::Int24, WavSamples::Float32, false, SampleFormat::S24,
         SampleFormat::F32},
        {"24-bit, then 16-bit", WavSamples::Int24, WavSamples::Int16, false, SampleFormat::S24,
         SampleFormat::S16},
        {"16-bit, then an MP3", WavSamples::Int16, WavSamples::Int16, true, SampleFormat::S16,
         SampleFormat::F32},
        {"24-bit, then 24-bit", WavSamples::Int24, WavSamples::Int24, false, SampleFormat::S24,
         SampleFormat::S24},
    };
    constexpr unsigned kRate = 44100;
    constexpr std::size_t kFrames = 3000;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string leaderData = deepSignal(kFrames, 2, kRate, c.leader);
        const std::string leaderPath = dir.path("leader" + std::to_string(n) + ".wav");
        ASSERT_TRUE(writeDeepWav(leaderPath, kRate, 2, c.leader, leaderData));
        std::string followerData = deepSignal(kFrames + 500, 2, kRate, c.follower);
        std::string followerPath = dir.path("follower" + std::to_string(n++) + ".wav");
        ASSERT_TRUE(writeDeepWav(followerPath, kRate, 2, c.follower, followerData));
        if (c.mp3) {
            encodeMp3(followerPath, followerPath + ".mp3", "-b 192");
            followerPath += ".mp3";
            unsigned channels = 0;
            followerData = floatBytes(decodeMp3Floats(followerPath, channels));
        }
        const StreamHandle leader = open(leaderPath);
        const StreamHandle follower = open(followerPath);
        ASSERT_TRUE(engine->ChannelPlay(leader, false));
        device->advance(1000);
        ASSERT_TRUE(engine->ChannelQueue(leader, follower));
        device->advance(kFrames - 1000);
        EXPECT_EQ(engine->ChannelGetPosition(leader, kPosByte), kFrames * 4);
        device->advance(200);
        EXPECT_EQ(engine->ChannelGetPosition(follower, kPosByte), 200u * 4);
        device->advance(kToTheEnd);
        EXPECT_EQ(engine->ChannelGetPosition(follower, kPosByte),
                  engine->ChannelGetLength(follower, kPosByte));
        const auto runs = device->takeHeardRuns();
        const AudioFormat leaderFormat{kRate, 2, c.leaderSent}, followerFormat{kRate, 2, c.followerSent};
        if (leaderFormat == followerFormat) {
            ASSERT_EQ(runs.size(), 1u);  // one output, sample for sample
            EXPECT_TRUE(bytesOf(runs, leaderFormat) == leaderData + followerData);
        } else {
            ASSERT_EQ(runs.size(), 2u);
            EXPECT_TRUE(bytesOf({runs[0]}, leaderFormat) == leaderData);
            EXPECT_TRUE(bytesOf({runs[1]}, followerFormat) == followerData);
        }
        engine->StreamFree(leader);
        engine->StreamFree(follower);
    }
}

// A level of `samples` held by every sample of `frames` x `channels`, as a WAV's data chunk holds it.
std::string steadyLevel(std::size_t frames, unsigned channels, WavSamples samples, double level) {
    std::string data;
    const auto put = [&](auto value, unsigned bytes) {
        data.append(reinterpret_cast<const char*>(&value), bytes);  // little-endian host
    };
    for (std::size_t i = 0; i < frames * channels; ++i) {
        switch (samples) {
            case WavSamples::Int16:
                put(static_cast<std::int16_t>(std::lround(level * 32768)), 2);
                break;
            case WavSamples::Int24:
                put(static_cast<std::int32_t>(std::lround(level * 8388608)), 3);
                break;
            case WavSamples::Int32:
                put(static_cast<std::int32_t>(std::llround(level * 2147483648.0)), 4);
                break;
            case WavSamples::Float32:
                put(static_cast<float>(level), 4);
                break;
        }
    }
    return data;
}

// The first channel of every frame of `run`, scaled to ±1.
std::vector<double> levelsOf(const HeardRun& run) {
    std::vector<double> levels;
    const unsigned bytes = sampleBytes(run.format.sample);
    const std::size_t frameBytes = run.format.sampleFrameBytes();
    for (std::size_t at = 0; at + frameBytes <= run.bytes.size(); at += frameBytes) {
        const std::byte* sample = &run.bytes[at];
        std::int32_t value = 0;
        float real = 0;
        switch (run.format.sample) {
            case SampleFormat::S16:
                levels.push_back(static_cast<std::int16_t>(std::to_integer<unsigned>(sample[0]) |
                                                           std::to_integer<unsigned>(sample[1]) << 8) /
                                 32768.0);
                break;
            case SampleFormat::S24:
                std::memcpy(&value, sample, 3);
                levels.push_back((value << 8 >> 8) / 8388608.0);
                break;
            case SampleFormat::S32:
                std::memcpy(&value, sample, bytes);
                levels.push_back(value / 2147483648.0);
                break;
            case SampleFormat::F32:
                std::memcpy(&real, sample, bytes);
                levels.push_back(real);
                break;
        }
    }
    return levels;
}

// Where a server leaves a gap between two streams and resamples (a change of rate or channel count), the
// leader's last 3 ms fade out to nothing and the follower's first 3 ms in from nothing, each in its own
// sample format, and not another frame changes. A change of sample format alone changes nothing; a
// follower queued once part of the leader's last 3 ms was pulled fades in alone.
TEST_F(VirtualEngine, SeamBetweenRatesOrChannels_FadesOnEachSide_NothingElseChanges) {
    device->setGapsBetweenOutputs(true);
    struct Side {
        unsigned rate, channels;
        WavSamples samples;
    };
    struct Case {
        const char* name;
        Side leader, follower;
        bool fades;
        std::size_t queuedAt = 100;  // frames of the leader played before the follower is queued
    };
    constexpr std::size_t kFrames = 2000;
    const Case cases[] = {
        {"16-bit mono 44.1 kHz, then stereo 48 kHz",
         {44100, 1, WavSamples::Int16},
         {48000, 2, WavSamples::Int16},
         true},
        {"24-bit 44.1 kHz, then float 48 kHz",
         {44100, 2, WavSamples::Int24},
         {48000, 2, WavSamples::Float32},
         true},
        {"32-bit 48 kHz stereo, then mono",
         {48000, 2, WavSamples::Int32},
         {48000, 1, WavSamples::Int32},
         true},
        {"16-bit, then 24-bit at the same rate",
         {44100, 2, WavSamples::Int16},
         {44100, 2, WavSamples::Int24},
         false},
        {"queued 50 frames before the end",
         {44100, 1, WavSamples::Int16},
         {48000, 2, WavSamples::Int16},
         true,
         kFrames - 50},
    };
    constexpr double kLevel = 0.6;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string paths[2];
        for (int side = 0; side < 2; ++side) {
            const Side& s = side == 0 ? c.leader : c.follower;
            paths[side] = dir.path("steady" + std::to_string(n++) + ".wav");
            ASSERT_TRUE(writeDeepWav(paths[side], s.rate, s.channels, s.samples,
                                     steadyLevel(kFrames, s.channels, s.samples, kLevel)));
        }
        const StreamHandle leader = open(paths[0]);
        const StreamHandle follower = open(paths[1]);
        ASSERT_TRUE(engine->ChannelPlay(leader, false));
        device->advance(c.queuedAt);
        ASSERT_TRUE(engine->ChannelQueue(leader, follower));
        device->advance(kToTheEnd);
        const auto runs = device->takeHeardRuns();
        ASSERT_EQ(runs.size(), 2u);
        const std::vector<double> heard[2] = {levelsOf(runs[0]), levelsOf(runs[1])};
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side == 0 ? "leader" : "follower");
            const std::vector<double>& levels = heard[side];
            ASSERT_EQ(levels.size(), kFrames);
            const bool wholeTail = c.queuedAt + (c.leader.rate * 3 / 1000) <= kFrames;
            const std::size_t fade =
                c.fades && (side == 1 || wholeTail) ? (side == 0 ? c.leader : c.follower).rate * 3 / 1000 : 0;
            // Frames counted from the seam: the leader's backwards from its last.
            const auto fromSeam = [&](std::size_t k) {
                return side == 0 ? levels[kFrames - 1 - k] : levels[k];
            };
            const double steady = fromSeam(kFrames - 1);
            EXPECT_NEAR(steady, kLevel, 1e-4);
            std::size_t changed = 0;
            for (std::size_t k = 0; k < kFrames; ++k) changed += fromSeam(k) != steady;
            EXPECT_EQ(changed, fade);
            if (fade == 0) continue;
            EXPECT_EQ(fromSeam(0), 0.0);
            for (std::size_t k = 1; k < fade; ++k) EXPECT_LE(fromSeam(k - 1), fromSeam(k)) << k;
        }
        engine->StreamFree(leader);
        engine->StreamFree(follower);
    }
}

}  // namespace
}  // namespace quillfen::engine::test
