/*
 * Builds WAV headers and samples in memory and writes them to disk, for tests that need sound with
 * known content. The put helpers append little-endian numbers to a string; wavHeader is made of
 * them, and its result goes before real samples in writeWav and before a hole in writeSparseWav.
 * For the other sample formats deepSignal makes raw bytes, which writeDeepWav puts behind a header
 * of its own and asFloats decodes, so the three must be given the same format. Nothing is kept
 * between calls, and the noise starts from a fixed seed.
 */
#include "WavFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

namespace quillfen::testing {

namespace {

// Low byte first, whatever the machine's own order: 0xFFFE goes out as FE FF.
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

// Built from the inside out, because each outer size counts the finished inner part. The header
// takes 44 bytes as Pcm, 68 as Extensible and 80 as Rf64.
std::string wavHeader(unsigned rate, unsigned channels, std::uint64_t dataBytes, WavLayout layout,
                      std::uint32_t claimedDataBytes) {
    const bool extensible = layout == WavLayout::Extensible;
    const bool rf64 = layout == WavLayout::Rf64;
    std::string fmt;
    put16(fmt, extensible ? 0xFFFE : 1);
    put16(fmt, static_cast<std::uint16_t>(channels));
    put32(fmt, rate);
    // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
    put32(fmt, rate * channels * 2);
    put16(fmt, static_cast<std::uint16_t>(channels * 2));
    put16(fmt, 16);
    if (extensible) {
        // The extension's length: 2 bytes of valid bits, 4 of speaker mask and the 16 of the
        // subformat below.
        put16(fmt, 22);
        put16(fmt, 16);
        // Mono is front centre, stereo front left and right.
        put32(fmt, channels == 1 ? 0x4 : 0x3);
        // KSDATAFORMAT_SUBTYPE_PCM
        put32(fmt, 0x00000001);
        // The identifier goes out as four little-endian words, so its later bytes look reversed
        // here: 0xaa000080 is written as 80 00 00 aa.
        put32(fmt, 0x00100000);
        put32(fmt, 0xaa000080);
        put32(fmt, 0x719b3800);
    }
    std::string body = "WAVE";
    if (rf64) {
        body += "ds64";
        put32(body, 28);
        // The file's length less its first 8 bytes: "WAVE", the whole ds64 chunk (8 + 28), the fmt
        // chunk, the data chunk's header and the data. With a 16-byte fmt that is 72 + dataBytes.
        put64(body, 4 + 36 + 8 + fmt.size() + 8 + dataBytes);
        put64(body, dataBytes);
        // The length in frames, not in single samples.
        put64(body, dataBytes / (channels * 2));
        put32(body, 0);
    }
    body += "fmt ";
    put32(body, static_cast<std::uint32_t>(fmt.size()));
    body += fmt;
    body += "data";
    // In RF64 the 32-bit sizes are all ones, which sends the reader to ds64, so claimedDataBytes
    // has no effect there. In the other layouts it changes this field only; the RIFF size still
    // counts the true dataBytes.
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
    // Copied as they lie in memory, which is the file's byte order only on a little-endian
    // machine.
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(dataBytes));
    return static_cast<bool>(out);
}

std::vector<std::int16_t> sine(std::size_t frames, unsigned channels, unsigned rate, double hz,
                               double amplitude) {
    std::vector<std::int16_t> out(frames * channels);
    // Every channel of a frame gets the same value. The amplitude must stay within 32767, as the
    // cast does not clamp.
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
            // The phase grows with t + t², so the pitch at time t is the base times 1 + 2t:
            // channel 0 starts at 300 Hz and reaches 900 Hz after one second. The base differs by
            // channel, so swapped channels show too.
            double chirp = std::sin(2 * M_PI * (300.0 + 200.0 * c) * t * (1.0 + t));
            double ramp = static_cast<double>(i % 997) / 997.0 - 0.5;
            // The peak is at most 12000 + 1500, well inside 16 bits.
            out[i * channels + c] = static_cast<std::int16_t>(12000 * chirp + 3000 * ramp);
        }
    }
    return out;
}

std::vector<std::int16_t> countingSamples(std::size_t frames, std::int16_t first) {
    std::vector<std::int16_t> samples(frames);
    // Past 32767 the value wraps to -32768, so it names one position only within 65536 frames.
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = static_cast<std::int16_t>(first + static_cast<int>(i));
    return samples;
}

bool writeSparseWav(const std::string& path, std::uint64_t dataBytes) {
    // A plain header's RIFF size is 36 + dataBytes and must fit 32 bits: 4294967259 bytes still
    // do, one more needs RF64.
    const bool rf64 = dataBytes > 0xFFFFFFFFull - 36;
    const std::string header = wavHeader(44100, 2, dataBytes, rf64 ? WavLayout::Rf64 : WavLayout::Pcm);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The header goes first; ftruncate then extends the file past it without writing, and the
    // extension reads as zeros, which is silence.
    const bool ok = ::write(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size()) &&
                    ::ftruncate(fd, static_cast<off_t>(header.size() + dataBytes)) == 0;
    ::close(fd);
    return ok;
}

unsigned bytesOf(WavSamples samples) {
    switch (samples) {
        case WavSamples::Int16:
            return 2;
        case WavSamples::Int24:
            return 3;
        case WavSamples::Int32:
        case WavSamples::Float32:
            return 4;
    }
    return 2;
}

std::string deepSignal(std::size_t frames, unsigned channels, unsigned rate, WavSamples samples) {
    std::mt19937 noise(12345);
    std::uniform_real_distribution<double> lsbs(-1.0, 1.0);
    // A float holds 24 significant bits, so its noise is sized like that of Int24.
    const unsigned bits = samples == WavSamples::Float32 ? 24 : 8 * bytesOf(samples);
    const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);  // one step of the format: 1 / scale
    std::string data;
    data.reserve(frames * channels * bytesOf(samples));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (unsigned channel = 0; channel < channels; ++channel) {
            const double t = static_cast<double>(frame) / rate;
            // The peak stays below full scale even for Int16, where the noise adds at most 64 /
            // 32768: about 0.452. The integer conversion below therefore cannot overflow the
            // format.
            double value = 0.45 * std::sin(2 * M_PI * (440.0 + 110.0 * channel) * t + 0.3 + channel) +
                           lsbs(noise) * 64 / scale;
            // Never an exact zero: the first sound of a recording is this file's first frame.
            if (std::abs(value) < 2 / scale) value = 2 / scale;
            if (samples == WavSamples::Float32) {
                const auto f = static_cast<float>(value);
                std::uint32_t raw = 0;
                std::memcpy(&raw, &f, sizeof raw);
                put32(data, raw);
                continue;
            }
            // Rounded in 64 bits, then cut into bytes from the lowest up; two's complement carries
            // the sign, so -2 as Int24 becomes FE FF FF.
            const auto integer = static_cast<std::int64_t>(std::lrint(value * scale));
            for (unsigned byte = 0; byte < bytesOf(samples); ++byte)
                data += static_cast<char>((static_cast<std::uint64_t>(integer) >> (8 * byte)) & 0xff);
        }
    }
    return data;
}

bool writeDeepWav(const std::string& path, unsigned rate, unsigned channels, WavSamples samples,
                  const std::string& data) {
    const unsigned bytes = bytesOf(samples);
    std::string fmt;
    put16(fmt, samples == WavSamples::Float32 ? 3 : 1);
    put16(fmt, static_cast<std::uint16_t>(channels));
    put32(fmt, rate);
    put32(fmt, rate * channels * bytes);
    put16(fmt, static_cast<std::uint16_t>(channels * bytes));
    put16(fmt, static_cast<std::uint16_t>(8 * bytes));
    std::string file = "RIFF";
    // 36 + data.size() for the 16-byte fmt. There is no RF64 form here, so the sum must fit 32
    // bits.
    put32(file, static_cast<std::uint32_t>(4 + 8 + fmt.size() + 8 + data.size()));
    file += "WAVEfmt ";
    put32(file, static_cast<std::uint32_t>(fmt.size()));
    file += fmt;
    file += "data";
    put32(file, static_cast<std::uint32_t>(data.size()));
    file += data;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

std::vector<float> asFloats(WavSamples samples, const std::string& data, bool to24Bits) {
    const unsigned bytes = bytesOf(samples);
    std::vector<float> out;
    out.reserve(data.size() / bytes);
    // An incomplete sample at the end is dropped: 7 bytes of Int24 give two floats.
    for (std::size_t at = 0; at + bytes <= data.size(); at += bytes) {
        std::uint32_t raw = 0;
        // The last byte always lands in the top 8 bits: Int16 shifts by 16 and 24, so 00 40
        // becomes 0x40000000, which is 0.5. Four-byte samples shift from 0, which leaves a float's
        // bit pattern whole.
        for (unsigned byte = 0; byte < bytes; ++byte)
            raw |= std::uint32_t{static_cast<unsigned char>(data[at + byte])} << (8 * (4 - bytes + byte));
        if (samples == WavSamples::Float32) {
            float f = 0;
            std::memcpy(&f, &raw, sizeof f);
            out.push_back(f);
        } else {
            // Left-justified in 32 bits, so one scale serves every width.
            if (to24Bits) raw &= 0xFFFFFF00u;
            // The product is a double and exact, so the only rounding is the cast to float.
            out.push_back(static_cast<float>(static_cast<std::int32_t>(raw) * 0x1p-31));
        }
    }
    return out;
}

}  // namespace quillfen::testing
