// The gapless advance on the virtual device: the next entry sounds right after the last sample of the one
// that ends, while the window changes exactly when the end is reached, as it always did.
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "Messages.h"
#include "WavFile.h"
#include "WindowFixture.h"
#include "platform/Files.h"

namespace quillfen::testing {
namespace {

constexpr int kRate = 8000;
constexpr std::size_t kFrames = 8000;     // one second
constexpr std::size_t kTickFrames = 240;  // 30 ms

std::size_t countEntries(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

class Gapless : public WindowFixture {
  protected:
    // Tracks a.wav, b.wav, ... of one second whose samples count up from 0, 10000, 20000, ...
    void startWithTracks(int count) {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(writeWav(path(name(i)), kRate, 1, samplesOf(i)));
        start();
        ASSERT_EQ(form->entryCount(), count);
    }
    static std::string name(int i) { return std::string(1, char('a' + i)) + ".wav"; }
    static std::vector<std::int16_t> samplesOf(int i) {
        return countingSamples(kFrames, static_cast<std::int16_t>(10000 * i));
    }
    // The list keeps the file system's order: entry i is the file of this letter.
    int letterOf(int i) const { return platform::fileNamePart(form->EntryPath(i))[0] - 'a'; }
    std::vector<std::int16_t> samplesAt(int i) const { return samplesOf(letterOf(i)); }

    // Plays `frames` and runs one tick; what was heard is appended to heard_.
    void play(std::size_t frames) {
        device->advance(frames);
        const auto samples = device->takeHeard();
        heard_.insert(heard_.end(), samples.begin(), samples.end());
        tick();
    }
    // Ticks every 30 ms until the stream that plays now is within `seconds` of its end.
    void playUntilLeft(double seconds) {
        while (length() - position() > static_cast<std::uint64_t>(seconds * kRate * 2) + kTickFrames * 2)
            play(kTickFrames);
        play((length() - position()) / 2 - static_cast<std::size_t>(seconds * kRate));
    }

    std::vector<std::int16_t> heard_;
};

TEST_F(Gapless, ThroughTheList_EveryTrackFollowsTheLastSample_TheWindowChangesAtTheEndExactly) {
    startWithTracks(3);
    doubleClick(0);
    std::vector<std::int16_t> expected;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto samples = samplesAt(i);
        expected.insert(expected.end(), samples.begin(), samples.end());
        EXPECT_EQ(form->windowTitle().toStdString(), name(letterOf(i)));
        EXPECT_EQ(form->ScrollBar1->maximum(), static_cast<int>(kFrames * 2 - 1));
        // Up to one frame before the end the window stays on this entry, though the next is queued.
        while (position() + 2 < length()) {
            play(std::min<std::size_t>(kTickFrames, (length() - position()) / 2 - 1));
            EXPECT_EQ(form->itemIndex(), i);
        }
        EXPECT_EQ(form->playback().gapless().prepared(), i < 2);
        const StreamHandle ending = form->playback().stream();
        device->advance(1);
        EXPECT_EQ(engine->ChannelGetPosition(ending, kPosByte), engine->ChannelGetLength(ending, kPosByte));
        play(100);  // the end is seen with the next track's first 100 frames already heard
        if (i == 2) break;
        EXPECT_EQ(form->itemIndex(), i + 1);
        EXPECT_EQ(form->Edit1->text().toStdString(), form->EntryPath(i + 1));
        EXPECT_EQ(state(), PlayState::Playing);
        EXPECT_EQ(engine->ChannelGetLength(ending, kPosByte), kEngineError) << "the old stream is freed";
        EXPECT_EQ(position(), 100u * 2);
        EXPECT_EQ(form->ScrollBar1->value(), 100 * 2);
        EXPECT_EQ(form->Label1->text(), "00:00:00");
        EXPECT_EQ(form->Label2->text(), "00:00:01");
    }
    EXPECT_EQ(form->itemIndex(), 2);
    const auto rest = device->takeHeard();
    heard_.insert(heard_.end(), rest.begin(), rest.end());
    EXPECT_EQ(heard_, expected);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(Gapless, SelectionChangedInTheLastSecond_TheEntryAfterTheNewSelectionFollows) {
    startWithTracks(4);
    doubleClick(0);
    playUntilLeft(0.5);
    ASSERT_TRUE(form->playback().gapless().prepared());
    click(2);
    EXPECT_FALSE(form->playback().gapless().prepared());
    play(kTickFrames);
    EXPECT_TRUE(form->playback().gapless().prepared());
    heard_.clear();
    play(kFrames / 2 - kTickFrames + 10);
    EXPECT_EQ(form->itemIndex(), 3);
    EXPECT_EQ(form->windowTitle().toStdString(), name(letterOf(3)));
    const auto d = samplesAt(3);
    EXPECT_EQ(std::vector<std::int16_t>(heard_.end() - 10, heard_.end()),
              std::vector<std::int16_t>(d.begin(), d.begin() + 10));
}

// Whatever makes the advance start something else, or nothing, takes the prepared track off before a
// sample of it is heard; the advance then behaves as it always did, messages at its own moment.
TEST_F(Gapless, ChangedBeforeTheBoundary_NothingOfThePreparedTrackIsHeard) {
    struct Case {
        const char* name;
        std::function<void()> act;
        QStringList messagesAtTheEnd;
        int nextSample;  // what sounds after the first track's end, -1 for nothing
    };
    const Case cases[] = {
        {"file deleted", [this] { std::filesystem::remove(form->EntryPath(1)); }, {kFileMissing}, -1},
        {"stopped", [this] { form->Button3Click(); }, {}, -1},
        {"paused", [this] { form->Button2Click(); }, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWithTracks(3);
        doubleClick(0);
        playUntilLeft(0.5);
        ASSERT_TRUE(form->playback().gapless().prepared());
        c.act();
        play(kTickFrames);
        EXPECT_FALSE(form->playback().gapless().prepared());
        EXPECT_TRUE(dialogs.messages.isEmpty()) << "not before the advance";
        heard_.clear();
        play(kFrames);
        EXPECT_EQ(std::count(heard_.begin(), heard_.end(), samplesAt(1)[0]), 0);
        EXPECT_EQ(dialogs.takeMessages(), c.messagesAtTheEnd);
        EXPECT_EQ(nextSample(), c.nextSample);
        form.reset();
        for (const auto& entry : std::filesystem::directory_iterator(root_))
            std::filesystem::remove_all(entry.path());
    }
}

TEST_F(Gapless, SeekInTheLastSecond_PlaysOnFromThere_ThenTheNextFollows) {
    startWithTracks(2);
    doubleClick(0);
    playUntilLeft(0.5);
    ASSERT_TRUE(form->playback().gapless().prepared());
    form->ScrollBar1->setSliderDown(true);
    form->ScrollBar1->setSliderPosition(4000);  // bytes: frame 2000
    form->ScrollBar1->setSliderDown(false);
    EXPECT_FALSE(form->playback().gapless().prepared());
    heard_.clear();
    play(kTickFrames);
    const auto a = samplesAt(0);
    EXPECT_EQ(heard_.front(), a[2000]);
    EXPECT_EQ(form->itemIndex(), 0);
    heard_.clear();
    while (form->itemIndex() == 0) play(kTickFrames);
    const auto b = samplesAt(1);
    std::vector<std::int16_t> expected(a.begin() + 2000 + kTickFrames, a.end());
    expected.insert(expected.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(position() / 2));
    EXPECT_EQ(heard_, expected);
}

TEST_F(Gapless, LoadFailureOfTheNext_ReportedAtTheAdvance_AsBefore) {
    startWithTracks(2);
    std::ofstream(form->EntryPath(1)) << "not audio at all\n";
    doubleClick(0);
    playUntilLeft(0.5);
    EXPECT_FALSE(form->playback().gapless().prepared());
    EXPECT_TRUE(dialogs.messages.isEmpty());
    play(kFrames);
    EXPECT_EQ(dialogs.takeMessages(), QStringList{kLoadFailed});
    EXPECT_EQ(form->itemIndex(), 1);
}

// Short tracks so that every advance is gapless: streams, worker threads and descriptors stay as many.
TEST_F(Gapless, AThousandAdvances_LeaveNoStreamThreadOrFileBehind) {
    constexpr int kTracks = 20;
    for (int i = 0; i < kTracks; ++i)
        ASSERT_TRUE(writeWav(path("t" + std::to_string(100 + i) + ".wav"), kRate, 1,
                             countingSamples(400, static_cast<std::int16_t>(1000 * i))));
    start();
    device->setKeepHeard(false);
    std::size_t threads = 0, files = 0;
    std::set<StreamHandle> streams;
    for (int run = 0; run < 1000 / (kTracks - 1) + 1; ++run) {
        doubleClick(0);
        while (form->itemIndex() < kTracks - 1 || position() < length()) {
            const StreamHandle before = form->playback().stream();
            device->advance(kTickFrames);
            tick();
            if (form->playback().stream() != before) {
                ASSERT_EQ(engine->ChannelGetLength(before, kPosByte), kEngineError);
                ASSERT_LT(position(), 400u * 2);
            }
            streams.insert(form->playback().stream());
        }
        if (run == 0) {
            threads = countEntries("/proc/self/task");
            files = countEntries("/proc/self/fd");
        }
    }
    EXPECT_GE(streams.size(), 1000u);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    // Freed streams' workers are joined on the engine's own thread, and the open workers end just after
    // their answers; give them a moment (half a minute at most: only a hang takes longer).
    const auto behind = [&] {
        return countEntries("/proc/self/task") > threads || countEntries("/proc/self/fd") > files;
    };
    for (int i = 0; i < 1500 && behind(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(countEntries("/proc/self/task"), threads);
    EXPECT_LE(countEntries("/proc/self/fd"), files);
}

}  // namespace
}  // namespace quillfen::testing
