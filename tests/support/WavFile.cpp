#include "WavFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

namespace quillfen::testing {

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

std::string wavHeader(unsigned rate, unsigned channels, std::uint64_t dataBytes, WavLayout layout,
                      std::uint32_t claimedDataBytes) {
    const bool extensible = layout == WavLayout::Extensible;
    const bool rf64 = layout == WavLayout::Rf64;
    std::string fmt;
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
    if (rf64) {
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
    put32(body, rf64                    ? 0xFFFFFFFF
                : claimedDataBytes != 0 ? claimedDataBytes
                                        : static_cast<std::uint32_t>(dataBytes));
    std::string header = rf64 ? "RF64" : "RIFF";
    put32(header, rf64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(body.size() + dataBytes));
    return header + body;
}

bool writeWav(const std::string& path, unsigned rate, unsigned channels,
              const std::vector<std::int16_t>& samples, WavLayout layout, std::uint32_t claimedDataBytes) {
    const std::uint64_t dataBytes = samples.size() * 2;
    const std::string header = wavHeader(rate, channels, dataBytes, layout, claimedDataBytes);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(dataBytes));
    return static_cast<bool>(out);
}

std::vector<std::int16_t> sine(std::size_t frames, unsigned channels, unsigned rate, double hz,
                               double amplitude) {
    std::vector<std::int16_t> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<std::int16_t>(
                amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    return out;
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

std::vector<std::int16_t> countingSamples(std::size_t frames, std::int16_t first) {
    std::vector<std::int16_t> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = static_cast<std::int16_t>(first + static_cast<int>(i));
    return samples;
}

bool writeSparseWav(const std::string& path, std::uint64_t dataBytes) {
    const bool rf64 = dataBytes > 0xFFFFFFFFull - 36;
    const std::string header = wavHeader(44100, 2, dataBytes, rf64 ? WavLayout::Rf64 : WavLayout::Pcm);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size()) &&
                    ::ftruncate(fd, static_cast<off_t>(header.size() + dataBytes)) == 0;
    ::close(fd);
    return ok;
}

}  // namespace quillfen::testing
