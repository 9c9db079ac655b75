#include "Seam.h"

#include <algorithm>
#include <cstdlib>

namespace quillfen::testing {

Seam measureSeam(const std::vector<std::int16_t>& samples) {
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::abs(samples[i]) > 4000) {
            first = std::min(first, i);
            last = i;
        }
    Seam seam;
    std::size_t run = 0;
    for (std::size_t i = first + 1; i <= last && last > first; ++i) {
        run = std::abs(samples[i]) < 200 ? run + 1 : 0;
        seam.silence = std::max(seam.silence, run);
        seam.step = std::max(seam.step, std::abs(samples[i] - samples[i - 1]));
    }
    return seam;
}

}  // namespace quillfen::testing
