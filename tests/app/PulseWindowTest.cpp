// The window on a real sound server with a null sink, run once on PulseAudio and once on PipeWire's
// PulseAudio service, both started by the test fixture; QF_PULSE_SERVER and QF_PULSE_DIR let a test kill
// the server and bring it back. The window's own 30 ms timer runs, as in the program.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "Messages.h"
#include "MonitorRecorder.h"
#include "ResidentMemory.h"
#include "SoundServer.h"
#include "ThreadTime.h"
#include "WavFile.h"
#include "WindowFixture.h"
#include "app/TForm_player.h"
#include "engine/Engine.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"

namespace quillfen::testing {
namespace {

constexpr unsigned kRate = MonitorRecorder::kRate;
const QStringList kPlayFailedOnce{kPlayFailed};

// Runs the event loop for a while, as the program's own loop would, and tells whether the window's thread
// stayed free of waits: between two of its turns it may use the CPU or wait for a core (a loaded machine),
// but it must not block for long, as a call waiting on the server would.
bool runLoop(int ms) {
    QElapsedTimer clock;
    clock.start();
    qint64 longestBlocked = 0, last = 0;
    ThreadTime lastTime = ThreadTime::now();
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const ThreadTime time = ThreadTime::now();
        longestBlocked = std::max<qint64>(longestBlocked, blockedNs(lastTime, time, now - last));
        last = now;
        lastTime = time;
    });
    probe.start(10);
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return longestBlocked < 1'000'000'000;  // a hang on the server would block for far longer
}

std::vector<std::int16_t> sineOf(double seconds, double hz) {
    return sine(static_cast<std::size_t>(seconds * kRate), 1, kRate, hz);
}

// A window on the real server in a fresh folder of tracks.
class PulseWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tree_.valid());
        cwd_.emplace(tree_.root());
    }
    void TearDown() override {
        if (form) form->close();
        form.reset();
        cwd_.reset();
    }

    void track(const std::string& name, const std::vector<std::int16_t>& samples) {
        ASSERT_TRUE(writeWav(tree_.path(name), kRate, 1, samples));
    }
    void start() {
        form = std::make_unique<TForm_player>(*engine, dialogs);
        ASSERT_TRUE(form->FormCreate());
    }
    void doubleClick(int i) {
        form->setItemIndex(i);
        form->ListBox1Click();
        form->ListBox1DblClick();
    }
    PlayState state() const { return form->playback().playState(); }
    std::uint64_t position() { return engine->ChannelGetPosition(form->playback().stream(), kPosByte); }
    std::uint64_t length() { return engine->ChannelGetLength(form->playback().stream(), kPosByte); }

    TempTree tree_;
    std::optional<CurrentFolder> cwd_;
    std::unique_ptr<AudioEngine> engine = engine::createPulseEngine();
    RecordingDialogs dialogs;
    std::unique_ptr<TForm_player> form;
};

TEST_F(PulseWindow, ServerKilledWhilePlaying_SaidOnce_HeldPaused_PlayResumesThereOnceItIsBack) {
    track("long.wav", std::vector<std::int16_t>(kRate * 20, 3000));
    start();
    doubleClick(0);
    ASSERT_EQ(state(), PlayState::Playing);
    EXPECT_TRUE(runLoop(400));
    EXPECT_TRUE(runLoopUntil([&] { return position() > 0; }));

    ASSERT_TRUE(soundServer("stop"));
    EXPECT_TRUE(runLoopUntil([&] { return !dialogs.messages.isEmpty(); }));
    // Said once, however long it stays away.
    EXPECT_TRUE(runLoop(500));
    EXPECT_EQ(dialogs.takeMessages(), kPlayFailedOnce);
    EXPECT_EQ(state(), PlayState::Paused);
    const std::uint64_t held = position();
    const QString shown = form->Label1->text();
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, length());
    EXPECT_TRUE(runLoop(300));
    EXPECT_EQ(position(), held);
    EXPECT_EQ(form->Label1->text(), shown);

    // No server yet: Play says so again and the track stays where it was.
    form->Button1Click();
    EXPECT_EQ(dialogs.takeMessages(), kPlayFailedOnce);
    EXPECT_EQ(state(), PlayState::Paused);

    ASSERT_TRUE(soundServer("start"));
    form->Button1Click();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(", ").toStdString();
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_TRUE(runLoop(400));
    // Continued where it was held, not from the start.
    EXPECT_TRUE(runLoopUntil([&] { return position() > held + kRate / 10 * 2; }));
    EXPECT_LT(position(), held + kRate * 2 * 2);
    EXPECT_EQ(state(), PlayState::Playing);
}

// The tick's advance from one track to the next, heard on the sink: both tracks whole and in order, with
// whatever silence the advance leaves between them (none, once it is gapless).
TEST_F(PulseWindow, AdvanceHearsBothTracksWholeAndInOrder) {
    track("a.wav", sineOf(0.6, 440));
    track("b.wav", sineOf(0.6, 660));
    start();
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    doubleClick(0);
    ASSERT_EQ(state(), PlayState::Playing);
    ASSERT_TRUE(runLoopUntil([&] { return form->itemIndex() == 1 && position() == length(); }));
    EXPECT_TRUE(runLoop(300));
    const auto recorded = recorder.finish();

    // In 20 ms stretches: about 30 of the first entry's tone, then about 30 of the second's.
    const auto hzOf = [&](int entry) {
        return platform::fileNamePart(form->EntryPath(entry)) == "a.wav" ? 440.0 : 660.0;
    };
    int first = 0, second = 0, lastOfFirst = -1, firstOfSecond = -1;
    const auto stretches = frequenciesEvery(recorded, 20);
    for (int i = 0; i < static_cast<int>(stretches.size()); ++i) {
        if (std::abs(stretches[i] - hzOf(0)) < 60) ++first, lastOfFirst = i;
        if (std::abs(stretches[i] - hzOf(1)) < 60 && second++ == 0) firstOfSecond = i;
    }
    EXPECT_NEAR(first, 30, 2);
    EXPECT_NEAR(second, 30, 2);
    EXPECT_LT(lastOfFirst, firstOfSecond);
    // From the first loud sample to the last: both tracks, and the silence between them.
    const auto sounds = soundsIn(recorded, 1e9);
    ASSERT_EQ(sounds.size(), 1u);
    const double gapMs = (sounds[0].seconds() - 1.2) * 1000;
    EXPECT_GT(gapMs, -20) << "less was heard than the two tracks hold";
    std::printf("%s: %.1f ms of silence between the two tracks at the advance\n", soundServerKind().c_str(),
                gapMs);
    RecordProperty("advance_gap_ms", std::to_string(gapMs));
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(", ").toStdString();
}

int entriesIn(const char* folder) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

struct Resources {
    int threads = 0;
    int descriptors = 0;
    std::size_t heapBytes =
        0;  // allocated and not freed (the sound server's shared pools are not on the heap)
    long residentKiB = 0;
};

// Once the engine has joined the workers of freed streams (on its own thread, so it may take a moment):
// the thread count has held for 300 ms, or has come down to `threadsBefore` (a slow machine may take
// longer than that between two joins).
Resources settledResources(int threadsBefore = 0) {
    QElapsedTimer clock;
    clock.start();
    int threads = entriesIn("/proc/self/task");
    for (qint64 since = 0;
         clock.elapsed() < kHangMs && (threads > threadsBefore || clock.elapsed() - since < 300);) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (int now = entriesIn("/proc/self/task"); now != threads) threads = now, since = clock.elapsed();
    }
    const struct mallinfo2 heap = mallinfo2();
    return {threads, entriesIn("/proc/self/fd"), heap.uordblks + heap.hblkhd, residentKiB()};
}

// A thousand track changes: nine in ten by a double-click at once, one in ten by playing a short track to
// its end and letting the tick advance. Threads, descriptors and memory end where they started.
TEST_F(PulseWindow, AThousandTrackChangesAndAdvances_LeaveThreadsDescriptorsAndMemoryAsTheyWere) {
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) track(name, sineOf(0.02, 440));
    start();
    int refused = 0;
    const auto change = [&](int i) {
        if (i % 10 == 9) {
            doubleClick(i % 3);
            ASSERT_TRUE(runLoopUntil([&] { return form->itemIndex() == i % 3 + 1; })) << "advance " << i;
        } else {
            doubleClick(i % 4);
            // A loaded machine may keep a server from accepting a stream within the engine's bound; that
            // is said and the change counted, but it must stay rare.
            if (state() != PlayState::Playing) {
                ASSERT_EQ(engine::lastEngineError(*engine), engine::EngineError::OutputFailed)
                    << "change " << i;
                ASSERT_EQ(dialogs.takeMessages(), kPlayFailedOnce) << "change " << i;
                ASSERT_LE(++refused, 10) << "the server refused too many streams";
            }
        }
        QCoreApplication::processEvents();
    };
    // Warm-up: the server connection, its memory pools, and the heap grown to what playing needs.
    for (int i = 0; i < 200; ++i) ASSERT_NO_FATAL_FAILURE(change(i));
    form->Button3Click();
    const Resources before = settledResources();
    for (int i = 0; i < 1000; ++i) ASSERT_NO_FATAL_FAILURE(change(i));
    form->Button3Click();
    const Resources after = settledResources(before.threads);
    std::printf(
        "%s: threads %d -> %d, descriptors %d -> %d, heap in use %zu -> %zu bytes, resident %ld -> %ld "
        "KiB; %d streams refused\n",
        soundServerKind().c_str(), before.threads, after.threads, before.descriptors, after.descriptors,
        before.heapBytes, after.heapBytes, before.residentKiB, after.residentKiB, refused);
    // No thread may be left behind. A worker that had answered but was still ending at the first count (a
    // gapless open's, an existence check's, a freed stream's decoder the reaper joins) may be gone by the
    // second, and nothing tells the test when it has ended: beside two busy loops one outlived the first
    // count's 300 ms of quiet. What is left behind shows as more.
    EXPECT_LE(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, before.descriptors);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer build keeps its own books (quarantine, leak checker); there its leak checker speaks.
    EXPECT_LT(after.heapBytes, before.heapBytes + 64 * 1024) << "heap in use grew";
#endif
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(", ").toStdString();
}

}  // namespace
}  // namespace quillfen::testing
