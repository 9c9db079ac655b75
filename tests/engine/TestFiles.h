#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TempTree.h"
#include "WavFile.h"

namespace quillfen::engine::test {

// A signal in which every frame differs from its neighbours (a chirp plus a slow ramp), so that a frame
// lost, repeated or shifted shows; `frames` x `channels` interleaved samples.
std::vector<std::int16_t> testSignal(std::size_t frames, unsigned channels, unsigned rate);

// A sine of `hz` at about half scale.
std::vector<std::int16_t> sine(std::size_t frames, unsigned channels, unsigned rate, double hz);

void writeBytes(const std::string& path, const std::string& bytes);
std::string readBytes(const std::string& path);

// Runs a shell command; true when it exited with 0.
bool run(const std::string& command);

// Encodes `wav` to `mp3` with lame and extra options (e.g. "-t" for no Xing/Info tag); fails the test when
// lame fails.
void encodeMp3(const std::string& wav, const std::string& mp3, const std::string& options = "");

}  // namespace quillfen::engine::test
