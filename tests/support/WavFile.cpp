#include "WavFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace quillfen::testing {

namespace {

void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void putFormat(std::string& out, int rate, int channels) {
    out += "fmt ";
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, static_cast<std::uint16_t>(channels));
    put32(out, static_cast<std::uint32_t>(rate));
    put32(out, static_cast<std::uint32_t>(rate * channels * 2));
    put16(out, static_cast<std::uint16_t>(channels * 2));
    put16(out, 16);
}

}  // namespace

bool writeWav(const std::string& path, int rate, int channels, const std::vector<std::int16_t>& samples) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string header = "RIFF";
    put32(header, 36 + dataBytes);
    header += "WAVE";
    putFormat(header, rate, channels);
    header += "data";
    put32(header, dataBytes);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    for (const std::int16_t s : samples) {
        const char le[2] = {static_cast<char>(s & 0xff), static_cast<char>((s >> 8) & 0xff)};
        out.write(le, 2);
    }
    return static_cast<bool>(out);
}

std::vector<std::int16_t> countingSamples(std::size_t frames, std::int16_t first) {
    std::vector<std::int16_t> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = static_cast<std::int16_t>(first + static_cast<int>(i));
    return samples;
}

bool writeSparseWav(const std::string& path, std::uint64_t dataBytes) {
    const bool rf64 = dataBytes > 0xFFFFFFFFull - 36;
    std::string header = rf64 ? "RF64" : "RIFF";
    put32(header, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(36 + dataBytes));
    header += "WAVE";
    if (rf64) {
        header += "ds64";
        put32(header, 28);
        put64(header, 36 + 36 + dataBytes);  // RIFF size
        put64(header, dataBytes);
        put64(header, dataBytes / 4);  // sample count
        put32(header, 0);
    }
    putFormat(header, 44100, 2);
    header += "data";
    put32(header, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(dataBytes));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size()) &&
                    ::ftruncate(fd, static_cast<off_t>(header.size() + dataBytes)) == 0;
    ::close(fd);
    return ok;
}

}  // namespace quillfen::testing
