#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/Decoder.h"

namespace quillfen::engine {

namespace {

constexpr int kMaxChannels = 32;

// libsndfile on a ByteSource. It takes a short read for the end of the data and, mid-sample, loses the
// alignment of every sample after it, so reads are completed here; an error ends the data where it is.
SF_VIRTUAL_IO virtualIo() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* self) -> sf_count_t { return static_cast<ByteSource*>(self)->size(); };
    io.seek = [](sf_count_t offset, int whence, void* self) -> sf_count_t {
        return static_cast<ByteSource*>(self)->seek(offset, whence);
    };
    io.read = [](void* out, sf_count_t bytes, void* self) -> sf_count_t {
        return std::max<std::int64_t>(
            static_cast<ByteSource*>(self)->readFully(out, static_cast<std::size_t>(bytes)), 0);
    };
    io.tell = [](void* self) -> sf_count_t { return static_cast<ByteSource*>(self)->seek(0, SEEK_CUR); };
    return io;
}

std::uint32_t littleEndian32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// The file offset of a RIFF data chunk's size field when it says 0 (a recorder that never finalised its
// file); -1 otherwise.
std::int64_t zeroDataSizeField(ByteSource& source) {
    unsigned char head[12];
    if (source.readAt(head, sizeof head, 0) != static_cast<std::int64_t>(sizeof head) ||
        std::memcmp(head, "RIFF", 4) != 0)
        return -1;
    const std::int64_t end = source.size();
    std::int64_t offset = sizeof head;
    // A bound on the chunks before the data, so that a file of tiny chunks costs no more than a few reads.
    for (int i = 0; i < 1000 && offset + 8 <= end; ++i) {
        unsigned char chunk[8];
        if (source.readAt(chunk, sizeof chunk, offset) != static_cast<std::int64_t>(sizeof chunk)) return -1;
        const std::uint32_t size = littleEndian32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) return size == 0 ? offset + 4 : -1;
        offset += 8 + std::int64_t{size} + (size & 1);
    }
    return -1;
}

// The file with one 32-bit little-endian field read as `value`: a data chunk that says 0 bytes then runs
// to the end of the file, which is what the recorder wrote.
class PatchedSource : public ByteSource {
  public:
    PatchedSource(std::unique_ptr<ByteSource> file, std::int64_t at, std::uint32_t value)
        : file_(std::move(file)), at_(at) {
        for (int i = 0; i < 4; ++i) value_[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }

    std::int64_t read(void* out, std::size_t bytes) override {
        std::int64_t got = readAt(out, bytes, offset_);
        if (got > 0) offset_ += got;
        return got;
    }
    std::int64_t readAt(void* out, std::size_t bytes, std::int64_t offset) override {
        std::int64_t got = file_->readAt(out, bytes, offset);
        for (std::int64_t i = 0; i < 4; ++i) {
            std::int64_t at = at_ + i - offset;
            if (at >= 0 && at < got) static_cast<char*>(out)[at] = value_[i];
        }
        return got;
    }
    std::int64_t seek(std::int64_t offset, int whence) override {
        std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? offset_ : size();
        if (base < 0 || base + offset < 0 ||
            (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)) {
            errno = EINVAL;
            return -1;
        }
        return offset_ = base + offset;
    }
    std::int64_t size() override { return file_->size(); }

  private:
    std::unique_ptr<ByteSource> file_;
    std::int64_t at_;
    char value_[4];
    std::int64_t offset_ = 0;
};

struct SndfileClose {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileClose>;

// The sample format a WAV is sent in: its own where a sound server takes it (24-bit, 32-bit, float;
// double as float, the nearest a server takes), 16-bit for 8-bit PCM and every compressed codec.
SampleFormat sampleFormatOf(int encoding) {
    switch (encoding) {
        case SF_FORMAT_PCM_24:
            return SampleFormat::S24;
        case SF_FORMAT_PCM_32:
            return SampleFormat::S32;
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return SampleFormat::F32;
        default:
            return SampleFormat::S16;
    }
}

class WavDecoder : public Decoder {
  public:
    WavDecoder(std::unique_ptr<ByteSource> source, SndfileHandle file, AudioFormat format,
               std::uint64_t length)
        : source_(std::move(source)), file_(std::move(file)), format_(format), length_(length) {}

    AudioFormat format() const override { return format_; }

    std::uint64_t lengthFrames() const override { return length_; }

    std::size_t read(std::byte* out, std::size_t frames) override {
        const auto count = static_cast<sf_count_t>(frames);
        sf_count_t got = 0;
        // libsndfile reads each sample format into its own type without loss: 16-bit (and 8-bit, shifted
        // up) as short, 32-bit as int, float as float.
        switch (format_.sample) {
            case SampleFormat::S16:
                got = sf_readf_short(file_.get(), reinterpret_cast<short*>(out), count);
                break;
            case SampleFormat::S24:
                got = read24(out, frames);
                break;
            case SampleFormat::S32:
                got = sf_readf_int(file_.get(), reinterpret_cast<int*>(out), count);
                break;
            case SampleFormat::F32:
                got = sf_readf_float(file_.get(), reinterpret_cast<float*>(out), count);
                break;
        }
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

    bool seek(std::uint64_t frame) override {
        return sf_seek(file_.get(), static_cast<sf_count_t>(frame), SEEK_SET) ==
               static_cast<sf_count_t>(frame);
    }

  private:
    // libsndfile gives 24-bit samples as ints shifted up by 8 bits; their top three bytes are the file's.
    sf_count_t read24(std::byte* out, std::size_t frames) {
        ints_.resize(frames * format_.channels);
        const sf_count_t got = sf_readf_int(file_.get(), ints_.data(), static_cast<sf_count_t>(frames));
        const std::size_t samples = static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * format_.channels;
        for (std::size_t i = 0; i < samples; ++i) {
            const auto sample = static_cast<std::uint32_t>(ints_[i]);
            out[3 * i] = static_cast<std::byte>(sample >> 8);
            out[3 * i + 1] = static_cast<std::byte>(sample >> 16);
            out[3 * i + 2] = static_cast<std::byte>(sample >> 24);
        }
        return got;
    }

    std::unique_ptr<ByteSource> source_;  // read by file_, so declared before it and outlives it
    SndfileHandle file_;
    AudioFormat format_;
    std::uint64_t length_;
    std::vector<int> ints_;
};

}  // namespace

std::unique_ptr<Decoder> openWavDecoder(std::unique_ptr<ByteSource> source, EngineError& error) {
    error = EngineError::NotAudio;
    if (const std::int64_t field = zeroDataSizeField(*source); field >= 0) {
        const std::int64_t rest = std::max<std::int64_t>(source->size() - (field + 4), 0);
        const auto size = static_cast<std::uint32_t>(std::min<std::int64_t>(rest, 0xFFFFFFFF));
        source = std::make_unique<PatchedSource>(std::move(source), field, size);
    }
    SF_INFO info{};
    SF_VIRTUAL_IO io = virtualIo();
    SndfileHandle file(sf_open_virtual(&io, SFM_READ, &info, source.get()));
    if (!file) return nullptr;
    int container = info.format & SF_FORMAT_TYPEMASK;
    bool wav = container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64;
    // More channels than a sound server takes (PA_CHANNELS_MAX) cannot play, and would size the buffer.
    if (!wav || info.channels <= 0 || info.channels > kMaxChannels || info.samplerate <= 0 ||
        info.frames <= 0)
        return nullptr;  // no frames at all is no file to play either
    error = EngineError::None;
    const AudioFormat format{static_cast<unsigned>(info.samplerate), static_cast<unsigned>(info.channels),
                             sampleFormatOf(info.format & SF_FORMAT_SUBMASK)};
    return std::make_unique<WavDecoder>(std::move(source), std::move(file), format,
                                        static_cast<std::uint64_t>(info.frames));
}

}  // namespace quillfen::engine
