#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillfen::testing {

// What a listener heard where one file gave way to the next, on a recording of a loud signal: the longest
// run of quiet samples (|s| < 200) between the first and the last loud one (|s| > 4000), the largest
// change from one sample to the next there, and the largest within kAroundSilence samples of that quiet
// run (the seam's own, where the seam is a gap: not a stream's cut end or a resampler's ringing elsewhere).
struct Seam {
    static constexpr std::size_t kAroundSilence = 1024;
    std::size_t silence = 0;
    int step = 0;
    int stepAroundSilence = 0;
};
Seam measureSeam(const std::vector<std::int16_t>& samples);

}  // namespace quillfen::testing
