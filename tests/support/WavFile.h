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

// The sample formats a WAV may hold beyond the 16-bit one writeWav writes.
enum class WavSamples { Int16, Int24, Int32, Float32 };

// Bytes of one sample of `samples`.
unsigned bytesOf(WavSamples samples);

// A signal that uses every bit `samples` holds: a sine near half scale on each channel plus noise down to
// the last bit, `frames` x `channels` interleaved samples as the file's data chunk holds them
// (little-endian). No frame is all zeros, so that a recording finds where it starts.
std::string deepSignal(std::size_t frames, unsigned channels, unsigned rate, WavSamples samples);

// Writes `data` (as deepSignal lays it out) as a WAV of `samples`; false when the file cannot be written.
bool writeDeepWav(const std::string& path, unsigned rate, unsigned channels, WavSamples samples,
                  const std::string& data);

// What a float sound server makes of `data`: each sample scaled to ±1 by a power of two (exact for 16-
// and 24-bit, the nearest float for 32-bit), a float one as it is. PipeWire (`to24Bits`) takes 32-bit
// samples to their top 24 bits first.
std::vector<float> asFloats(WavSamples samples, const std::string& data, bool to24Bits = false);

// A WAV (RF64 when it must be) whose header claims `dataBytes` of 16-bit stereo 44.1 kHz audio over a
// sparse file, so that very long streams cost no disk.
bool writeSparseWav(const std::string& path, std::uint64_t dataBytes);

}  // namespace quillfen::testing
