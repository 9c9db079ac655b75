/*
 * Measures the join between two files in one recording: it finds the first and last loud samples,
 * then the longest quiet run and the largest jump between them, and last the largest jump near
 * that run.
 */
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
    std::size_t run = 0, quietEnd = first;
    const auto step = [&](std::size_t i) { return std::abs(samples[i] - samples[i - 1]); };
    for (std::size_t i = first + 1; i <= last && last > first; ++i) {
        run = std::abs(samples[i]) < 200 ? run + 1 : 0;
        if (run > seam.silence) {
            seam.silence = run;
            quietEnd = i;
        }
        seam.step = std::max(seam.step, step(i));
    }
    if (last <= first) return seam;
    // For a quiet run of 100 samples ending at 5000 the window is 3876 to 6024. The inner minimum
    // keeps the unsigned subtraction from wrapping below zero.
    const std::size_t from =
        std::max(first + 1, quietEnd - std::min(quietEnd, seam.silence + Seam::kAroundSilence));
    const std::size_t to = std::min(last, quietEnd + Seam::kAroundSilence);
    for (std::size_t i = from; i <= to; ++i)
        seam.stepAroundSilence = std::max(seam.stepAroundSilence, step(i));
    return seam;
}

}  // namespace quillfen::testing
