#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quillfen::testing {

// An MP3 decoded by libmpg123 to float32 interleaved samples, gapless (the encoder's delay and padding
// taken off), as a player that sends its float output should be heard; `channels` is set. Empty when the
// file cannot be decoded.
std::vector<float> decodeMp3Floats(const std::string& path, unsigned& channels);

// How a float recording compares with the float samples it should hold, frame for frame. The recording's
// first frame that is not all zeros is taken as `expected`'s first such frame, and so on in order; frames of
// exact zeros in the recording where a sounding frame is due are a dropout (the sound came back late, a
// loaded machine) and are counted apart, not compared.
struct FrameComparison {
    std::size_t compared = 0;         // expected frames found in the recording
    std::size_t differing = 0;        // of those, frames with any sample not equal bit for bit
    std::size_t missing = 0;          // expected frames the recording ended before
    std::size_t dropped = 0;          // all-zero frames inside the recording where a sounding one was due
    std::size_t firstDifference = 0;  // index in `expected` of the first frame that differs

    bool exact() const { return differing == 0 && missing == 0; }
};
FrameComparison compareFrames(const std::vector<float>& recorded, const std::vector<float>& expected,
                              unsigned channels);

}  // namespace quillfen::testing
