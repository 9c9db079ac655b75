#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TempTree.h"
#include "WavFile.h"

namespace quillfen::engine::test {

void writeBytes(const std::string& path, const std::string& bytes);
std::string readBytes(const std::string& path);

// Runs a shell command; true when it exited with 0.
bool run(const std::string& command);

// Encodes `wav` to `mp3` with lame and extra options (e.g. "-t" for no Xing/Info tag); fails the test when
// lame fails.
void encodeMp3(const std::string& wav, const std::string& mp3, const std::string& options = "");

}  // namespace quillfen::engine::test
