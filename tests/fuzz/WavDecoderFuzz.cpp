// Arbitrary bytes through the WAV decoder: open, every sample, seeks.
#include "DecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return quillfen::fuzz::fuzzDecoder(data, size, &quillfen::engine::openWavDecoder);
}
