#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillfen::testing {

// How writeWav lays out the file.
enum class WavLayout { Pcm, Extensible, Rf64 };

// The header of a 16-bit WAV whose data chunk holds `dataBytes`. `claimedDataBytes` (when non-zero) is
// what the data chunk's header says instead of the true size: a lying chunk.
std::string wavHeader(unsigned rate, unsigned channels, std::uint64_t dataBytes,
                      WavLayout layout = WavLayout::Pcm, std::uint32_t claimedDataBytes = 0);

// Writes interleaved 16-bit `samples` as a WAV file; false when the file cannot be written.
bool writeWav(const std::string& path, unsigned rate, unsigned channels,
              const std::vector<std::int16_t>& samples, WavLayout layout = WavLayout::Pcm,
              std::uint32_t claimedDataBytes = 0);

// A sine of `hz` at `amplitude` (about half scale by default), `frames` x `channels` interleaved samples.
std::vector<std::int16_t> sine(std::size_t frames, unsigned channels, unsigned rate, double hz,
                               double amplitude = 16000);

// A signal in which every frame differs from its neighbours (a chirp plus a slow ramp), so that a frame
// lost, repeated or shifted shows; `frames` x `channels` interleaved samples.
std::vector<std::int16_t> testSignal(std::size_t frames, unsigned channels, unsigned rate);

// Mono samples whose values count up from `first`, so that what is heard tells where it came from.
std::vector<std::int16_t> countingSamples(std::size_t frames, std::int16_t first = 0);

// A WAV (RF64 when it must be) whose header claims `dataBytes` of 16-bit stereo 44.1 kHz audio over a
// sparse file, so that very long streams cost no disk.
bool writeSparseWav(const std::string& path, std::uint64_t dataBytes);

}  // namespace quillfen::testing
