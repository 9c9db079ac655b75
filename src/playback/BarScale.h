#pragma once

#include <cstdint>

namespace quillfen {

// Maps a stream's byte positions onto the position bar, whose values are signed 32-bit. A stream whose
// length fits is shown byte for byte; a longer one in steps of a power-of-two number of bytes, so that a
// track of any length gets progress, seeking and the end test.
class BarScale {
  public:
    // The bar as it stands before any track: 0 to 100, byte for byte.
    BarScale() = default;

    // The bar runs from 0 to length - 1 (in steps); an empty stream gets 0 to 0.
    static BarScale forLength(std::uint64_t lengthBytes);

    int maximum() const { return maximum_; }
    // Bytes per bar step, as a shift.
    int shift() const { return shift_; }

    // The bar value showing `bytes`, clamped into 0 .. maximum().
    int toBar(std::uint64_t bytes) const;
    // The byte position a bar value stands for; negative values count as 0.
    std::uint64_t toBytes(int value) const;
    // How many bar steps span `bytes`: at least one, so that every arrow moves the bar.
    int stepsFor(std::uint64_t bytes) const;

  private:
    BarScale(int maximum, int shift) : maximum_(maximum), shift_(shift) {}

    int maximum_ = 100;
    int shift_ = 0;
};

}  // namespace quillfen
