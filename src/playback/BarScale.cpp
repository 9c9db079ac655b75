/*
 * Finds the smallest shift that fits a stream's last byte offset into a signed 32-bit bar, then
 * converts by shifting, so positions round down to a step.
 */
#include "playback/BarScale.h"

#include <limits>

namespace quillfen {

namespace {
constexpr std::uint64_t kBarMax = std::numeric_limits<std::int32_t>::max();
}

BarScale BarScale::forLength(std::uint64_t lengthBytes) {
    if (lengthBytes == 0) return BarScale(0, 0);
    // The last offset must fit, not the length: 2^31 bytes keep shift 0, one byte more gives shift
    // 1 and maximum 2^30.
    const std::uint64_t last = lengthBytes - 1;
    int shift = 0;
    while ((last >> shift) > kBarMax) ++shift;
    return BarScale(static_cast<int>(last >> shift), shift);
}

int BarScale::toBar(std::uint64_t bytes) const {
    const std::uint64_t steps = bytes >> shift_;
    return steps >= static_cast<std::uint64_t>(maximum_) ? maximum_ : static_cast<int>(steps);
}

std::uint64_t BarScale::toBytes(int value) const {
    // Widened first, as shifting an int could overflow.
    return value <= 0 ? 0 : static_cast<std::uint64_t>(value) << shift_;
}

int BarScale::stepsFor(std::uint64_t bytes) const {
    const std::uint64_t steps = bytes >> shift_;
    // Capped at the int range, not at maximum_.
    return steps < 1 ? 1 : steps > kBarMax ? static_cast<int>(kBarMax) : static_cast<int>(steps);
}

}  // namespace quillfen
