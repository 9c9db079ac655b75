#include "TestFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillfen::engine::test {

TempDir::TempDir() {
    char pattern[] = "/tmp/qf-engine-XXXXXX";
    char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

namespace {

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

void writeWav(const std::string& path, unsigned rate, unsigned channels,
              const std::vector<std::int16_t>& samples, WavLayout layout, std::uint32_t claimedDataBytes) {
    std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::uint32_t claimed = claimedDataBytes != 0 ? claimedDataBytes : dataBytes;
    std::string fmt;
    bool extensible = layout == WavLayout::Extensible;
    put16(fmt, extensible ? 0xFFFE : 1);
    put16(fmt, static_cast<std::uint16_t>(channels));
    put32(fmt, rate);
    put32(fmt, rate * channels * 2);
    put16(fmt, static_cast<std::uint16_t>(channels * 2));
    put16(fmt, 16);
    if (extensible) {
        put16(fmt, 22);
        put16(fmt, 16);
        put32(fmt, channels == 1 ? 0x4 : 0x3);
        // KSDATAFORMAT_SUBTYPE_PCM
        put32(fmt, 0x00000001);
        put32(fmt, 0x00100000);
        put32(fmt, 0xaa000080);
        put32(fmt, 0x719b3800);
    }
    std::string body = "WAVE";
    if (layout == WavLayout::Rf64) {
        body += "ds64";
        put32(body, 28);
        put64(body, 4 + 36 + 8 + fmt.size() + 8 + dataBytes);
        put64(body, dataBytes);
        put64(body, dataBytes / (channels * 2));
        put32(body, 0);
    }
    body += "fmt ";
    put32(body, static_cast<std::uint32_t>(fmt.size()));
    body += fmt;
    body += "data";
    put32(body, layout == WavLayout::Rf64 ? 0xFFFFFFFF : claimed);
    body.append(reinterpret_cast<const char*>(samples.data()), dataBytes);
    std::string file = layout == WavLayout::Rf64 ? "RF64" : "RIFF";
    put32(file, layout == WavLayout::Rf64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(body.size()));
    writeBytes(path, file + body);
}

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
