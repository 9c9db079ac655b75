#include "TestFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillfen::engine::test {

std::vector<std::int16_t> testSignal(std::size_t frames, unsigned channels, unsigned rate) {
    std::vector<std::int16_t> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        for (unsigned c = 0; c < channels; ++c) {
            double chirp = std::sin(2 * M_PI * (300.0 + 200.0 * c) * t * (1.0 + t));
            double ramp = static_cast<double>(i % 997) / 997.0 - 0.5;
            out[i * channels + c] = static_cast<std::int16_t>(12000 * chirp + 3000 * ramp);
        }
    }
    return out;
}

std::vector<std::int16_t> sine(std::size_t frames, unsigned channels, unsigned rate, double hz) {
    std::vector<std::int16_t> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * hz * i / rate));
    return out;
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

void encodeMp3(const std::string& wav, const std::string& mp3, const std::string& options) {
    ASSERT_TRUE(run("lame --quiet " + options + " '" + wav + "' '" + mp3 + "'")) << "lame failed on " << wav;
}

}  // namespace quillfen::engine::test
