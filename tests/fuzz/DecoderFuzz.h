// The decoder-level fuzz targets: bytes in memory through one decoder, without the engine's threads or
// device, so that a run tries thousands of inputs a second.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/Decoder.h"

namespace quillfen::fuzz {

// The input as the file a decoder reads.
class MemorySource : public engine::ByteSource {
  public:
    MemorySource(const std::uint8_t* data, std::size_t size)
        : data_(data), size_(static_cast<std::int64_t>(size)) {}

    std::int64_t read(void* out, std::size_t bytes) override {
        std::int64_t got = readAt(out, bytes, offset_);
        offset_ += got;
        return got;
    }
    std::int64_t readAt(void* out, std::size_t bytes, std::int64_t offset) override {
        if (offset < 0 || offset >= size_) return 0;
        auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(bytes), size_ - offset));
        std::memcpy(out, data_ + offset, n);
        return static_cast<std::int64_t>(n);
    }
    std::int64_t seek(std::int64_t offset, int whence) override {
        std::int64_t target = whence == SEEK_SET   ? offset
                              : whence == SEEK_CUR ? offset_ + offset
                                                   : size_ + offset;
        if (target < 0) return -1;
        return offset_ = target;
    }
    std::int64_t size() override { return size_; }

  private:
    const std::uint8_t* data_;
    std::int64_t size_;
    std::int64_t offset_ = 0;
};

using DecoderOpener = std::unique_ptr<engine::Decoder> (*)(std::unique_ptr<engine::ByteSource>,
                                                           engine::EngineError&);

// Opens the input, decodes every sample to the end, then seeks to two places the input's last bytes pick
// and decodes a stretch from each. Traps when the decoder breaks its contract.
inline int fuzzDecoder(const std::uint8_t* data, std::size_t size, DecoderOpener open) {
    engine::EngineError error = engine::EngineError::None;
    auto decoder = open(std::make_unique<MemorySource>(data, size), error);
    if (!decoder) return 0;
    const engine::AudioFormat format = decoder->format();
    if (format.rate == 0 || format.channels == 0 || format.channels > 32) __builtin_trap();
    const std::uint64_t length = decoder->lengthFrames();
    std::vector<std::byte> buffer(4096 * format.sampleFrameBytes());
    const auto decode = [&](std::uint64_t most) {
        std::uint64_t total = 0;
        while (total < most) {
            std::size_t got = decoder->read(buffer.data(), 4096);
            if (got > 4096) __builtin_trap();
            if (got == 0) break;
            total += got;
        }
        return total;
    };
    decode(~std::uint64_t{0});
    for (std::size_t pick = 1; pick <= 2 && pick <= size; ++pick) {
        const std::uint64_t target = length * data[size - pick] / 255;
        if (decoder->seek(target)) decode(16384);
    }
    return 0;
}

}  // namespace quillfen::fuzz
