// One stream following another, chained in the same output stream or, of another format, started on its
// own when the first has drained, under each habit of real sound servers that the virtual device copies.
// Whatever the habit, every sample is heard once and in order, each position is exactly what was heard of
// its stream, and the follower sounds only after the last frame of the one before.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "TestFiles.h"
#include "engine/Engine.h"

namespace quillfen::engine::test {
namespace {

using namespace quillfen::testing;

constexpr std::uint64_t kToTheEnd = ~std::uint64_t{0} / 2;
constexpr std::uint64_t kFirstFrames = 1000;  // mono, 44.1 kHz
constexpr std::uint64_t kQueuedAt = 400;      // frames of the first heard when the follower is queued
constexpr std::uint64_t kGraphCycle = 128;

enum class Gone { Never, BeforeQueue, BeforeBoundary };

struct Habit {
    const char* name;
    bool sameFormat;  // chained in the same stream; else a follower (stereo, 48 kHz) on an output of its own
    void (*set)(VirtualDevice&);
    int missEvery;            // every n-th turn of the clock is a missed cycle (0: none)
    Gone gone;                // when the server goes away, and comes back before the first is played again
    std::uint64_t firstTurn;  // frames one advance to the end plays after the queue
};

void PrintTo(const Habit& habit, std::ostream* out) { *out << habit.name; }

void none(VirtualDevice&) {}
void drainNeverAnswered(VirtualDevice& device) { device.setDrainAnswered(false); }
void startsOneCycleLate(VirtualDevice& device) { device.setStartDelay(kGraphCycle); }

const Habit kHabits[] = {
    {"same format", true, none, 0, Gone::Never, 600 + 700},
    {"other format", false, none, 0, Gone::Never, 600 + 600},
    // Chained in one stream there is no drain between the two.
    {"drain never answered, same format", true, drainNeverAnswered, 0, Gone::Never, 600 + 700},
    // The follower waits for the first's clock, read at the next turn.
    {"drain never answered, other format", false, drainNeverAnswered, 0, Gone::Never, 600},
    {"starts one cycle late, same format", true, startsOneCycleLate, 0, Gone::Never, 600 + 700},
    {"starts one cycle late, other format", false, startsOneCycleLate, 0, Gone::Never, 600 + 600},
    {"misses cycles, same format", true, none, 3, Gone::Never, 600 + 700},
    {"misses cycles, drain never answered, other format", false, drainNeverAnswered, 3, Gone::Never, 600},
    {"server gone before the queue, same format", true, none, 0, Gone::BeforeQueue, 600 + 700},
    {"server gone before the queue, other format", false, none, 0, Gone::BeforeQueue, 600 + 600},
    {"server gone before the boundary, same format", true, none, 0, Gone::BeforeBoundary, 600 + 700},
    {"server gone before the boundary, other format", false, none, 0, Gone::BeforeBoundary, 600 + 600},
};

class ChainRules : public ::testing::TestWithParam<Habit> {
  protected:
    void SetUp() override {
        const Habit& habit = GetParam();
        habit.set(*device);
        ASSERT_TRUE(engine->Init(-1, 44100, 0, nullptr, nullptr));
        firstSamples = countingSamples(kFirstFrames, 1);
        writeWav(dir.path("first.wav"), 44100, 1, firstSamples);
        if (habit.sameFormat) {
            followerSamples = countingSamples(700, 5001);
            writeWav(dir.path("follower.wav"), 44100, 1, followerSamples);
        } else {
            followerSamples = countingSamples(2 * 600, 9001);
            writeWav(dir.path("follower.wav"), 48000, 2, followerSamples);
        }
        followerChannels = habit.sameFormat ? 1 : 2;
        first = engine->StreamCreateFile(false, dir.path("first.wav"), 0, 0, 0);
        follower = engine->StreamCreateFile(false, dir.path("follower.wav"), 0, 0, 0);
        ASSERT_NE(first, 0u);
        ASSERT_NE(follower, 0u);
        ASSERT_TRUE(engine->ChannelPlay(first, false));
        for (int turn = 0; turn < 10 && position(first) < kQueuedAt * 2; ++turn)
            device->advance(kQueuedAt - position(first) / 2);
        ASSERT_EQ(position(first), kQueuedAt * 2);
        device->takeHeard();
        goAwayAndBack(Gone::BeforeQueue);
        ASSERT_TRUE(engine->ChannelQueue(first, follower));
        goAwayAndBack(Gone::BeforeBoundary);
    }

    // The server goes away between two calls: the playing stream is lost where it was heard, the queue
    // goes with it, and played again it continues from there.
    void goAwayAndBack(Gone when) {
        if (GetParam().gone != when) return;
        device->setAvailable(false);
        EXPECT_TRUE(engine->ChannelOutputLost(first));
        if (when == Gone::BeforeQueue) {
            EXPECT_FALSE(engine->ChannelQueue(first, follower));
        }
        EXPECT_EQ(device->advance(100), 0u);
        EXPECT_EQ(position(first), kQueuedAt * 2);
        EXPECT_EQ(position(follower), 0u);
        device->setAvailable(true);
        ASSERT_TRUE(engine->ChannelPlay(first, false));
        EXPECT_FALSE(engine->ChannelOutputLost(first));
        if (when != Gone::BeforeBoundary) return;
        EXPECT_FALSE(engine->ChannelPause(follower));  // not playing: off the queue
        EXPECT_FALSE(engine->ChannelOutputLost(follower));
        ASSERT_TRUE(engine->ChannelQueue(first, follower));
    }

    std::uint64_t position(StreamHandle stream) { return engine->ChannelGetPosition(stream, kPosByte); }

    // What is due from the queue on: the first's rest, then the whole follower.
    std::vector<std::int16_t> expected() const {
        std::vector<std::int16_t> all(firstSamples.begin() + kQueuedAt, firstSamples.end());
        all.insert(all.end(), followerSamples.begin(), followerSamples.end());
        return all;
    }

    // Both positions are exactly what was heard of each stream, `heard` counting from the queue on.
    void expectPositionsAre(std::size_t heard) {
        const std::uint64_t ofFirst = std::min<std::uint64_t>(heard, kFirstFrames - kQueuedAt);
        EXPECT_EQ(position(first), (kQueuedAt + ofFirst) * 2);
        const std::uint64_t ofFollower = (heard - ofFirst) / followerChannels;
        EXPECT_EQ(position(follower), ofFollower * followerChannels * 2);
    }

    TempTree dir;
    std::shared_ptr<VirtualDevice> device = createVirtualDevice();
    std::unique_ptr<AudioEngine> engine = createVirtualEngine(device);
    std::vector<std::int16_t> firstSamples, followerSamples;
    unsigned followerChannels = 1;
    StreamHandle first = 0, follower = 0;
};

TEST_P(ChainRules, OneTurnToTheEnd_HearsTheFirstThenTheFollower) {
    if (GetParam().missEvery != 0) {
        device->missCycle();
        EXPECT_TRUE(device->takeHeard().empty());
        expectPositionsAre(0);
    }
    EXPECT_EQ(device->advance(kToTheEnd), GetParam().firstTurn);
    std::vector<std::int16_t> heard = device->takeHeard();
    expectPositionsAre(heard.size());
    for (int turn = 0; turn < 3 && position(follower) < followerSamples.size() * 2; ++turn) {
        device->advance(kToTheEnd);
        const auto more = device->takeHeard();
        heard.insert(heard.end(), more.begin(), more.end());
    }
    EXPECT_EQ(heard, expected());
    expectPositionsAre(heard.size());
}

TEST_P(ChainRules, SmallTurns_EachPositionIsWhatWasHeard_AndTheFollowerWaitsForTheLastFrame) {
    const Habit& habit = GetParam();
    std::vector<std::int16_t> heard;
    for (int turn = 1; turn < 500 && position(follower) < followerSamples.size() * 2; ++turn) {
        SCOPED_TRACE(turn);
        const bool missed = habit.missEvery != 0 && turn % habit.missEvery == 0;
        if (missed)
            device->missCycle();
        else
            device->advance(97);
        const auto more = device->takeHeard();
        EXPECT_TRUE(!missed || more.empty());
        heard.insert(heard.end(), more.begin(), more.end());
        expectPositionsAre(heard.size());
        EXPECT_TRUE(position(follower) == 0 || position(first) == kFirstFrames * 2);
    }
    EXPECT_EQ(heard, expected());
}

// A follower of another format is told once, in the turn that pulls the leader's last frame, that the
// leader's end is near (a real sink then plays in fine blocks); never before, and never again as it
// sounds. One chained in the same stream has no leader to wait for and is never told.
TEST_P(ChainRules, SmallTurns_AWaitingFollowerIsToldOnce_WhenTheLeadersLastFrameIsPulled) {
    const Habit& habit = GetParam();
    EXPECT_EQ(device->turnsNear(), 0u);
    for (int turn = 1; turn < 500 && position(follower) < followerSamples.size() * 2; ++turn) {
        SCOPED_TRACE(turn);
        if (habit.missEvery != 0 && turn % habit.missEvery == 0)
            device->missCycle();
        else
            device->advance(97);
        device->takeHeard();
        const bool lastFramePulled = position(first) == kFirstFrames * 2;
        EXPECT_EQ(device->turnsNear(), !habit.sameFormat && lastFramePulled ? 1u : 0u);
    }
    EXPECT_EQ(position(follower), followerSamples.size() * 2);
}

// Queued while the leader plays out what it pulled last (PipeWire, not answering the drain): the follower
// is told at once, and sounds right after that end.
TEST(ChainRulesQueuedLate, QueuedAfterTheLeadersLastFrameWasPulled_TheFollowerIsToldAtOnce) {
    TempTree dir;
    std::shared_ptr<VirtualDevice> device = createVirtualDevice();
    std::unique_ptr<AudioEngine> engine = createVirtualEngine(device);
    device->setDrainAnswered(false);
    ASSERT_TRUE(engine->Init(-1, 44100, 0, nullptr, nullptr));
    const auto firstSamples = countingSamples(kFirstFrames, 1);
    const auto followerSamples = countingSamples(2 * 600, 9001);
    writeWav(dir.path("first.wav"), 44100, 1, firstSamples);
    writeWav(dir.path("follower.wav"), 48000, 2, followerSamples);
    const StreamHandle first = engine->StreamCreateFile(false, dir.path("first.wav"), 0, 0, 0);
    const StreamHandle follower = engine->StreamCreateFile(false, dir.path("follower.wav"), 0, 0, 0);
    ASSERT_TRUE(engine->ChannelPlay(first, false));
    ASSERT_EQ(device->advance(kFirstFrames), kFirstFrames);
    ASSERT_TRUE(engine->ChannelQueue(first, follower));
    EXPECT_EQ(device->turnsNear(), 1u);
    device->advance(kToTheEnd);
    device->advance(kToTheEnd);
    std::vector<std::int16_t> expected = firstSamples;
    expected.insert(expected.end(), followerSamples.begin(), followerSamples.end());
    EXPECT_EQ(device->takeHeard(), expected);
    EXPECT_EQ(device->turnsNear(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ServerHabits, ChainRules, ::testing::ValuesIn(kHabits),
                         [](const ::testing::TestParamInfo<Habit>& habit) {
                             std::string name;
                             for (const char* c = habit.param.name; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
}  // namespace quillfen::engine::test
