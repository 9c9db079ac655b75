/*
 * Checks the mapping between 64-bit byte positions and a bar that counts in int. A length of n has
 * n - 1 as its last position, and that is shifted right by as few bits as make it fit an int. The
 * same shift then converts positions, bar values and step sizes, with results held within range at
 * both ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "playback/BarScale.h"

using quillfen::BarScale;

namespace {
constexpr std::uint64_t k2p31 = std::uint64_t{1} << 31;
constexpr std::uint64_t k2p32 = std::uint64_t{1} << 32;
}  // namespace

TEST(BarScale, BeforeAnyTrackTheBarRunsToAHundredByteForByte) {
    const BarScale scale;
    EXPECT_EQ(scale.maximum(), 100);
    EXPECT_EQ(scale.toBar(42), 42);
    EXPECT_EQ(scale.toBytes(42), 42u);
}

TEST(BarScale, RangeFollowsTheLength) {
    struct Case {
        std::uint64_t length;
        int maximum;
        int shift;
    };
    // For 2^31 + 1 bytes the last position is 2^31, one more than an int holds, so a shift of 1
    // gives a maximum of 2^30. For 2^32 + 4 one bit still leaves 2^31 + 1, so it takes two.
    const Case cases[] = {
        {0, 0, 0},                                             // empty stream: 0 to 0
        {1, 0, 0},                                             // one byte: its only position is 0
        {44'100 * 4, 44'100 * 4 - 1, 0},                       // a second of CD audio, byte for byte
        {k2p31, std::numeric_limits<std::int32_t>::max(), 0},  // the largest that fits byte for byte
        {k2p31 + 1, static_cast<int>(k2p31 / 2), 1},
        {k2p32, static_cast<int>((k2p32 - 1) >> 1), 1},
        {k2p32 + 4, static_cast<int>((k2p32 + 3) >> 2), 2},
        {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int32_t>::max(), 33},
    };
    for (const Case& c : cases) {
        const BarScale scale = BarScale::forLength(c.length);
        EXPECT_EQ(scale.maximum(), c.maximum) << c.length;
        EXPECT_EQ(scale.shift(), c.shift) << c.length;
        EXPECT_GE(scale.maximum(), 0) << c.length;
    }
}

TEST(BarScale, TheEndShowsAsTheMaximumAndPositionsRoundTripWithinOneStep) {
    // These lengths give shifts of 0, 0, 1 and 3.
    for (const std::uint64_t length : {std::uint64_t{1000}, k2p31 - 2, k2p31 + 10, 3 * k2p32 + 7}) {
        const BarScale scale = BarScale::forLength(length);
        // The length itself is one past the last position and is held at the maximum: 1000 bytes
        // show as 999.
        EXPECT_EQ(scale.toBar(length), scale.maximum()) << length;
        EXPECT_EQ(scale.toBar(length - 1), scale.maximum()) << length;
        EXPECT_EQ(scale.toBar(0), 0);
        const std::uint64_t step = std::uint64_t{1} << scale.shift();
        for (const std::uint64_t pos : {std::uint64_t{0}, length / 3, length / 2 + 1, length - 1}) {
            const std::uint64_t back = scale.toBytes(scale.toBar(pos));
            // The shift drops the low bits, so a position comes back at or before where it was, by
            // less than one step.
            EXPECT_LE(back, pos) << length << " at " << pos;
            EXPECT_LT(pos - back, step) << length << " at " << pos;
        }
    }
    EXPECT_EQ(BarScale::forLength(1000).toBytes(-5), 0u);
}

TEST(BarScale, StepsSpanTheirBytesInTheBarsUnitsAndNeverVanish) {
    const BarScale bytewise = BarScale::forLength(1000);
    EXPECT_EQ(bytewise.stepsFor(882000), 882000);  // 5 s of 44.1 kHz stereo
    EXPECT_EQ(bytewise.stepsFor(0), 1);
    const BarScale coarse = BarScale::forLength(3 * k2p32 + 7);
    ASSERT_GT(coarse.shift(), 0);
    // The count is a plain shift and may exceed the bar's maximum, as 882000 did on the 1000-byte
    // bar. One byte shifted by 3 would be zero and is raised to 1; the largest byte count is cut
    // to the largest int.
    EXPECT_EQ(coarse.stepsFor(std::uint64_t{882000} << coarse.shift()), 882000);
    EXPECT_EQ(coarse.stepsFor(1), 1);
    EXPECT_EQ(bytewise.stepsFor(~std::uint64_t{0}), 2147483647);
}
