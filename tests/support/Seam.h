#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillfen::testing {

// What a listener heard where one file gave way to the next, on a recording of a loud signal: the longest
// run of quiet samples (|s| < 200) between the first and the last loud one (|s| > 4000), and the largest
// change from one sample to the next.
struct Seam {
    std::size_t silence = 0;
    int step = 0;
};
Seam measureSeam(const std::vector<std::int16_t>& samples);

}  // namespace quillfen::testing
