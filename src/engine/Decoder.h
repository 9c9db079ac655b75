#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ByteSource.h"
#include "engine/EngineError.h"

namespace quillfen::engine {

// How a decoder's samples are laid out: the file's own sample format, so that a sound server that does not
// convert hears every sample as the file holds it. Host byte order, but S24 is packed little-endian in 3
// bytes. 8-bit and 16-bit PCM (and the compressed WAV codecs libsndfile decodes to 16 bits) are S16.
enum class SampleFormat { S16, S24, S32, F32 };

constexpr unsigned sampleBytes(SampleFormat sample) {
    switch (sample) {
        case SampleFormat::S16:
            return 2;
        case SampleFormat::S24:
            return 3;
        case SampleFormat::S32:
        case SampleFormat::F32:
            return 4;
    }
    return 2;
}

// What a decoder produces: interleaved samples of `sample`, at the file's own rate and channels.
struct AudioFormat {
    unsigned rate = 0;
    unsigned channels = 0;
    SampleFormat sample = SampleFormat::S16;

    // Bytes of one frame as positions and lengths count them, whatever the sample format: 16-bit.
    unsigned positionFrameBytes() const { return channels * 2; }
    // Bytes of one frame as decoded, buffered and sent to the device.
    unsigned sampleFrameBytes() const { return channels * sampleBytes(sample); }

    bool operator==(const AudioFormat&) const = default;
};

// One open audio file. Every method runs on one thread at a time (the stream's worker after open) and may
// block on file reads and decoding; none waits on anything else.
class Decoder {
  public:
    virtual ~Decoder() = default;

    // The decoded format; fixed for the life of the decoder.
    virtual AudioFormat format() const = 0;

    // The exact length in frames, known when open returned: MP3 gapless (delay and padding removed when the
    // file says them, a frame scan when no header gives the length), WAV the frames that can really be read.
    virtual std::uint64_t lengthFrames() const = 0;

    // Decodes up to `frames` frames into `out` (frames x format().sampleFrameBytes() bytes, aligned for the
    // sample type). Returns the frames decoded; 0 at the end of the stream and on an error it cannot get past
    // (a file that vanished or became unreadable).
    virtual std::size_t read(std::byte* out, std::size_t frames) = 0;

    // Moves so that the next read starts at `frame`, sample-exact (frame <= lengthFrames). An MP3 without a
    // frame index parses from the start (about 0.44 s for 60 minutes). Returns false when the file cannot be
    // read there; the next read then returns 0.
    virtual bool seek(std::uint64_t frame) = 0;
};

// Opens the file at `path` (its bytes as the file system has them) and picks the decoder by content, not
// by name: RIFF/RF64 WAVE through libsndfile, anything else must pass the MP3 filter (layer III with a
// non-zero bitrate in the first frame). Returns null and sets `error` when the file cannot be played.
// Blocks on reading the file, and for an MP3 without a length header on a frame scan of it.
std::unique_ptr<Decoder> openDecoder(const std::string& path, EngineError& error);

// The same on bytes from `source`. A read error or a file that shrinks ends the stream at what was decoded.
std::unique_ptr<Decoder> openDecoder(std::unique_ptr<ByteSource> source, EngineError& error);

// The two implementations.
std::unique_ptr<Decoder> openWavDecoder(std::unique_ptr<ByteSource> source, EngineError& error);
std::unique_ptr<Decoder> openMp3Decoder(std::unique_ptr<ByteSource> source, EngineError& error);

}  // namespace quillfen::engine
