#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/Decoder.h"

namespace quillfen::engine {

namespace {

// Buffered reads for mpg123: on its own fd reader it hunts for a frame header one read(2) per byte, 0.25 s
// for a 60 KB junk file. A read error reaches mpg123 as one (it then ends the stream at what it decoded).
class FileReader {
  public:
    explicit FileReader(std::unique_ptr<ByteSource> source)
        : source_(std::move(source)), buffer_(64 * 1024) {}
    ByteSource& source() { return *source_; }

    static mpg123_ssize_t read(void* self, void* out, std::size_t bytes) {
        return static_cast<FileReader*>(self)->readSome(static_cast<char*>(out), bytes);
    }
    static off_t seek(void* self, off_t offset, int whence) {
        return static_cast<FileReader*>(self)->seekTo(offset, whence);
    }

  private:
    mpg123_ssize_t readSome(char* out, std::size_t bytes) {
        if (begin_ == end_) {
            if (bytes >= buffer_.size()) return pass(source_->read(out, bytes));
            std::int64_t got = source_->read(buffer_.data(), buffer_.size());
            if (got <= 0) return got;
            begin_ = 0;
            end_ = static_cast<std::size_t>(got);
            filePos_ += got;
        }
        std::size_t n = std::min(bytes, end_ - begin_);
        std::memcpy(out, buffer_.data() + begin_, n);
        begin_ += n;
        return static_cast<mpg123_ssize_t>(n);
    }

    std::int64_t pass(std::int64_t got) {
        if (got > 0) filePos_ += got;
        return got;
    }

    off_t seekTo(off_t offset, int whence) {
        off_t here = filePos_ - static_cast<off_t>(end_ - begin_);
        off_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? here + offset : -1;
        if (target >= 0 && target >= filePos_ - static_cast<off_t>(end_) && target <= filePos_) {
            begin_ = end_ - static_cast<std::size_t>(filePos_ - target);
            return target;
        }
        off_t result = target >= 0 ? source_->seek(target, SEEK_SET) : source_->seek(offset, whence);
        begin_ = end_ = 0;
        if (result >= 0) filePos_ = result;
        return result;
    }

    std::unique_ptr<ByteSource> source_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    off_t filePos_ = 0;  // file offset of buffer_[end_]
};

struct Mpg123Delete {
    void operator()(mpg123_handle* handle) const {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};
using Mpg123Handle = std::unique_ptr<mpg123_handle, Mpg123Delete>;

class Mp3Decoder : public Decoder {
  public:
    Mp3Decoder(Mpg123Handle handle, std::unique_ptr<FileReader> file, AudioFormat format,
               std::uint64_t length)
        : file_(std::move(file)), handle_(std::move(handle)), format_(format), length_(length) {}

    AudioFormat format() const override { return format_; }

    std::uint64_t lengthFrames() const override { return length_; }

    std::size_t read(std::byte* out, std::size_t frames) override {
        unsigned char* bytes = reinterpret_cast<unsigned char*>(out);
        std::size_t wanted = frames * format_.sampleFrameBytes();
        std::size_t got = 0;
        while (got < wanted) {
            std::size_t done = 0;
            int result = mpg123_read(handle_.get(), bytes + got, wanted - got, &done);
            got += done;
            // The format is fixed at open, so a new-format notice only repeats it.
            if (result == MPG123_NEW_FORMAT) continue;
            if (result != MPG123_OK || done == 0) break;
        }
        return got / format_.sampleFrameBytes();
    }

    bool seek(std::uint64_t frame) override {
        return mpg123_seek(handle_.get(), static_cast<off_t>(frame), SEEK_SET) >= 0;
    }

  private:
    // Declared after file_, so destroyed before it: closing the handle may still call the reader.
    std::unique_ptr<FileReader> file_;
    Mpg123Handle handle_;
    AudioFormat format_;
    std::uint64_t length_;
};

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Whether the first frame (after any ID3v2 tags) is a Xing/Info header with a frame count, the one header
// mpg123 takes an exact gapless length from, and the file still holds the bytes the header counts: a file
// cut short would show the length it once had. mpg123's own MPG123_ACCURATE says 1 for untagged files too.
bool lengthHeaderHolds(ByteSource& source) {
    off_t offset = 0;
    unsigned char head[10];
    while (source.readAt(head, sizeof head, offset) == static_cast<std::int64_t>(sizeof head) &&
           head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
        std::uint32_t size = (std::uint32_t{head[6]} << 21) | (std::uint32_t{head[7]} << 14) |
                             (std::uint32_t{head[8]} << 7) | head[9];
        offset += 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
    }
    unsigned char frame[64];
    if (source.readAt(frame, sizeof frame, offset) != static_cast<std::int64_t>(sizeof frame)) return false;
    if (frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0 || ((frame[1] >> 1) & 3) != 1) return false;
    bool mpeg1 = ((frame[1] >> 3) & 3) == 3;
    bool mono = ((frame[3] >> 6) & 3) == 3;
    bool crc = (frame[1] & 1) == 0;
    std::size_t tag = 4 + (crc ? 2 : 0) + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    bool xing = std::memcmp(frame + tag, "Xing", 4) == 0 || std::memcmp(frame + tag, "Info", 4) == 0;
    const std::uint32_t flags = bigEndian32(frame + tag + 4);
    if (!xing || (flags & 1) == 0) return false;
    // Without a byte count (LAME always writes one) nothing cheap tells; the header is taken at its word.
    if ((flags & 2) == 0) return true;
    const std::uint32_t bytes = bigEndian32(frame + tag + 12);
    return source.size() - offset >= static_cast<std::int64_t>(bytes);
}

// The decoder's own float samples where this libmpg123 gives them (rounding to 16 bits would lose what the
// decode holds), else 16-bit; mono or stereo, at every rate MPEG has: the file's own rate and channels.
int outputEncoding() {
    return mpg123_feature(MPG123_FEATURE_OUTPUT_FLOAT32) != 0 ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16;
}

void allowNativeFormatsOnly(mpg123_handle* handle, int encoding) {
    mpg123_format_none(handle);
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i)
        mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, encoding);
}

}  // namespace

std::unique_ptr<Decoder> openMp3Decoder(std::unique_ptr<ByteSource> source, EngineError& error) {
    error = EngineError::NotAudio;
    auto file = std::make_unique<FileReader>(std::move(source));
    int result = MPG123_OK;
    Mpg123Handle owned(mpg123_new(nullptr, &result));
    if (!owned) return nullptr;
    mpg123_handle* const handle = owned.get();
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_NO_FRANKENSTEIN, 0);
    // After a seek, decode this many frames before the target to refill the bit reservoir. mpg123's default
    // is too few for small frames: on MPEG 2 mono, 8 kHz 8 kbps or 44.1 kHz VBR -V 9 the first samples
    // after a seek were off by up to 15,000; from 8 on they match a full decode within 1 LSB.
    mpg123_param(handle, MPG123_PREFRAMES, 10, 0);
    const int wanted = outputEncoding();
    allowNativeFormatsOnly(handle, wanted);
    if (mpg123_replace_reader_handle(handle, &FileReader::read, &FileReader::seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(handle, file.get()) != MPG123_OK)
        return nullptr;

    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(handle, &rate, &channels, &encoding) != MPG123_OK) return nullptr;
    // mpg123 "decodes" almost anything (648 of 1,000 program binaries as layer I noise): demanding layer III
    // with a real bitrate in the first frame rejected all of 1,768 junk files and kept every real MP3.
    mpg123_frameinfo2 info{};
    if (mpg123_info2(handle, &info) != MPG123_OK || info.layer != 3 || info.bitrate <= 0) return nullptr;
    if (rate <= 0 || (channels != 1 && channels != 2) || encoding != wanted) return nullptr;
    mpg123_format_none(handle);
    mpg123_format(handle, rate, channels, encoding);

    // Exact when a Xing/Info header gave the length and the file still holds it; otherwise only a guess,
    // so parse every frame (mpg123_scan returns to the current position).
    if (!lengthHeaderHolds(file->source())) mpg123_scan(handle);
    off_t length = mpg123_length(handle);
    if (length < 0) length = 0;

    error = EngineError::None;
    const AudioFormat format{static_cast<unsigned>(rate), static_cast<unsigned>(channels),
                             wanted == MPG123_ENC_FLOAT_32 ? SampleFormat::F32 : SampleFormat::S16};
    return std::make_unique<Mp3Decoder>(std::move(owned), std::move(file), format,
                                        static_cast<std::uint64_t>(length));
}

}  // namespace quillfen::engine
