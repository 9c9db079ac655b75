/*
 * Decodes an MP3 to interleaved floats with libmpg123 and compares a recording with such samples
 * bit for bit. The comparison lines both up at their first sounding frame and then walks them in
 * step, setting dropouts apart. It divides by the channel count, which must not be zero; the
 * decoder sets that count on success.
 */
#include "BitExact.h"

#include <mpg123.h>

#include <cstring>
#include <memory>

namespace quillfen::testing {

namespace {

// Lets each early return below release the handle.
struct Mpg123Delete {
    void operator()(mpg123_handle* handle) const {
        mpg123_close(handle);
        mpg123_delete(handle);
    }
};

// Negative zero counts as silence here, though memcmp in compareFrames tells it from positive
// zero.
bool silent(const float* frame, unsigned channels) {
    for (unsigned c = 0; c < channels; ++c)
        if (frame[c] != 0.0f) return false;
    return true;
}

}  // namespace

std::vector<float> decodeMp3Floats(const std::string& path, unsigned& channels) {
    int result = MPG123_OK;
    std::unique_ptr<mpg123_handle, Mpg123Delete> handle(mpg123_new(nullptr, &result));
    if (!handle) return {};
    mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
    // Clearing the formats and allowing only float at each rate keeps the decoder from choosing
    // integer output, whose bytes would be copied below as if they were floats.
    mpg123_format_none(handle.get());
    const long* rates = nullptr;
    std::size_t count = 0;
    mpg123_rates(&rates, &count);
    for (std::size_t i = 0; i < count; ++i)
        mpg123_format(handle.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_open(handle.get(), path.c_str()) != MPG123_OK) return {};
    long rate = 0;
    int fileChannels = 0, encoding = 0;
    if (mpg123_getformat(handle.get(), &rate, &fileChannels, &encoding) != MPG123_OK) return {};
    channels = static_cast<unsigned>(fileChannels);
    std::vector<float> samples;
    std::vector<unsigned char> chunk(64 * 1024);
    for (;;) {
        std::size_t done = 0;
        result = mpg123_read(handle.get(), chunk.data(), chunk.size(), &done);
        // The samples are appended before the result is looked at, since the last read can bring
        // data along with the end of the stream.
        const std::size_t at = samples.size();
        samples.resize(at + done / sizeof(float));
        std::memcpy(samples.data() + at, chunk.data(), done / sizeof(float) * sizeof(float));
        if (result == MPG123_NEW_FORMAT) continue;
        if (result != MPG123_OK) break;
    }
    return samples;
}

FrameComparison compareFrames(const std::vector<float>& recorded, const std::vector<float>& expected,
                              unsigned channels) {
    FrameComparison result;
    const std::size_t expectedFrames = expected.size() / channels;
    const std::size_t recordedFrames = recorded.size() / channels;
    std::size_t e = 0;
    while (e < expectedFrames && silent(&expected[e * channels], channels)) ++e;
    std::size_t r = 0;
    while (r < recordedFrames && silent(&recorded[r * channels], channels)) ++r;
    for (; e < expectedFrames; ++e, ++r) {
        const float* want = &expected[e * channels];
        // Expected A B C against recorded A 0 0 B C gives two dropped and three compared. A silent
        // expected frame skips nothing and is compared as it stands.
        while (r < recordedFrames && !silent(want, channels) && silent(&recorded[r * channels], channels)) {
            ++r;
            ++result.dropped;
        }
        if (r >= recordedFrames) {
            // If the recording runs out at e = 7 of 10 expected frames, 7, 8 and 9 are missing.
            // Compared and missing together make up the expected frames after the leading silence.
            result.missing = expectedFrames - e;
            break;
        }
        ++result.compared;
        if (std::memcmp(want, &recorded[r * channels], channels * sizeof(float)) != 0) {
            if (result.differing == 0) result.firstDifference = e;
            ++result.differing;
        }
    }
    return result;
}

}  // namespace quillfen::testing
