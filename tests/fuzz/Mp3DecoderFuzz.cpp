// Arbitrary bytes through the MP3 decoder: open, every sample, seeks.
#include "DecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return quillfen::fuzz::fuzzDecoder(data, size, &quillfen::engine::openMp3Decoder);
}
