#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillfen::testing {

// Writes a 16-bit PCM WAV; returns false when the file cannot be written.
bool writeWav(const std::string& path, int rate, int channels, const std::vector<std::int16_t>& samples);

// Mono samples whose values count up from `first`, so that what is heard tells where it came from.
std::vector<std::int16_t> countingSamples(std::size_t frames, std::int16_t first = 0);

// A WAV (RF64 when it must be) whose header claims `dataBytes` of 16-bit stereo 44.1 kHz audio over a
// sparse file, so that very long streams cost no disk.
bool writeSparseWav(const std::string& path, std::uint64_t dataBytes);

}  // namespace quillfen::testing
