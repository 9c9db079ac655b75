// The gapless advance in the window on a real sound server with a null sink, run once on PulseAudio and
// once on PipeWire's PulseAudio service: what the user does in the last second before the boundary
// decides what is heard next, as recorded on the sink's monitor. Real input events, the window's own
// 30 ms timer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "Messages.h"
#include "MonitorRecorder.h"
#include "Seam.h"
#include "SoundServer.h"
#include "WavFile.h"
#include "WindowFixture.h"
#include "app/PositionBar.h"
#include "engine/Engine.h"
#include "platform/Files.h"

namespace quillfen::testing {
namespace {

constexpr unsigned kRate = MonitorRecorder::kRate;
constexpr double kTrackSeconds = 1.6;  // within the time the next entry is prepared from the start
constexpr double kLeftWhenActing = 0.7;
// Each file its own tone, far enough apart for 20 ms stretches to tell them apart.
const std::pair<const char*, double> kTracks[] = {
    {"a.wav", 400}, {"b.wav", 600}, {"c.wav", 800}, {"d.wav", 1000}};

// The tones heard in turn (indices into kTracks) and how long each sounded, in 20 ms stretches. Quiet
// stretches belong to none, and so do the one or two where one tone gives way to the next.
//
// A loaded machine makes PipeWire miss whole graph cycles, and a late server or client leaves a quantum of
// silence in the middle of a tone: the samples of that cycle are lost while the time goes on, or they come
// later. A short quiet between two stretches of one tone is therefore counted apart (gaps), so that a tone
// heard longer than its file (frames heard twice) still shows; a longer one is a fault.
constexpr int kMissedCyclesStretches = 8;
// How far a tone's length may stray, in stretches: the edges of a sound and a cycle missed there. Still
// short of the 200 ms the server holds, which a stop heard late or a tail lost would take.
constexpr int kStretchesSlack = 6;
struct Heard {
    std::vector<int> tones;
    std::vector<int> stretches;  // of the tone
    std::vector<int> gaps;       // of short quiet inside it
};
Heard tonesIn(const std::vector<std::int16_t>& recorded) {
    std::vector<std::pair<int, int>> runs;  // tone, stretches
    for (double hz : frequenciesEvery(recorded, 20)) {
        int tone = -1;
        for (int i = 0; i < static_cast<int>(std::size(kTracks)); ++i)
            if (std::abs(hz - kTracks[i].second) < 60) tone = i;
        if (runs.empty() || runs.back().first != tone) runs.emplace_back(tone, 0);
        ++runs.back().second;
    }
    Heard heard;
    int quiet = 0;  // stretches since the last tone's, of none or too short to count
    for (const auto& [tone, stretches] : runs) {
        if (tone < 0 || stretches < 3) {
            quiet += stretches;
            continue;
        }
        if (heard.tones.empty() || heard.tones.back() != tone) {
            heard.tones.push_back(tone);
            heard.stretches.push_back(0);
            heard.gaps.push_back(0);
        } else if (quiet <= kMissedCyclesStretches) {
            heard.gaps.back() += quiet;
        }
        heard.stretches.back() += stretches;
        quiet = 0;
    }
    return heard;
}

// What the server holds ahead of the listener, in stretches: a position read while its graph stalls runs
// on by up to that much, since the clock moves on with the time since the server's last report.
constexpr int kServerHoldsStretches = 10;

// Tone `i` sounded no longer than `seconds` (no frame heard twice) and, with the quiet of the cycles a
// loaded server missed inside it, no shorter (no frame left out) but for `shortBy` stretches.
void expectHeardFor(const Heard& heard, std::size_t i, double seconds, int shortBy = 0) {
    const double due = seconds * 50;
    EXPECT_LE(heard.stretches[i], due + kStretchesSlack) << "stretches of 20 ms of tone " << i;
    EXPECT_GE(heard.stretches[i] + heard.gaps[i], due - kStretchesSlack - shortBy)
        << "stretches of 20 ms of tone " << i << ", with " << heard.gaps[i] << " quiet inside it";
}

// Public: the cases' actions drive it from outside.
class GaplessPulse : public ::testing::Test {
  public:
    void SetUp() override { oldCwd_ = std::filesystem::current_path(); }
    void TearDown() override {
        form.reset();
        std::filesystem::current_path(oldCwd_);
    }

    // A fresh folder of the four tracks, the window shown and active on it.
    // `rates`, if given, go to the tracks in the folder's own order, which the scan lists them in; each
    // file keeps the tone of its name.
    void startShown(std::size_t count = std::size(kTracks), std::vector<unsigned> rates = {}) {
        form.reset();
        dir_ = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(dir_->isValid());
        std::filesystem::current_path(dir_->path().toStdString());
        for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(writeWav(kTracks[i].first, kRate, 1, {}));
        std::size_t inOrder = 0;
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            const unsigned rate = inOrder < rates.size() ? rates[inOrder] : kRate;
            const double hz = kTracks[toneNamed(entry.path().filename())].second;
            ASSERT_TRUE(writeWav(entry.path().string(), rate, 1,
                                 sine(static_cast<std::size_t>(kTrackSeconds * rate), 1, rate, hz)));
            ++inOrder;
        }
        form = std::make_unique<TForm_player>(*engine, dialogs);
        ASSERT_TRUE(form->FormCreate());
        ASSERT_EQ(form->entryCount(), static_cast<int>(count));
        form->showAtDesignGeometry();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), kHangMs));
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), kHangMs));
    }
    // The tone of entry i of the list, which keeps the file system's order.
    int toneOf(int entry) const { return toneNamed(platform::fileNamePart(form->EntryPath(entry))); }
    static int toneNamed(const std::string& name) {
        for (int i = 0; i < static_cast<int>(std::size(kTracks)); ++i)
            if (name == kTracks[i].first) return i;
        return -1;
    }

    QPoint rowPoint(int row) const {
        return form->ListBox1->visualRect(form->ListBox1->model()->index(row, 0)).center();
    }
    void clickRow(int row) {
        QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, rowPoint(row));
    }
    void doubleClickRow(int row) {
        QTest::mouseDClick(form->windowHandle(), Qt::LeftButton, {},
                           form->ListBox1->viewport()->mapTo(form.get(), rowPoint(row)));
    }

    StreamHandle stream() const { return form->playback().stream(); }
    double secondsLeft() {
        return engine->ChannelBytes2Seconds(stream(), engine->ChannelGetLength(stream(), kPosByte) -
                                                          engine->ChannelGetPosition(stream(), kPosByte));
    }

    std::filesystem::path oldCwd_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<AudioEngine> engine = engine::createPulseEngine();
    RecordingDialogs dialogs;
    std::unique_ptr<TForm_player> form;
};

// In the last second the user changes what the advance starts; the prepared track is let go before a
// sample of it is heard, and the advance does what it always did, messages included.
TEST_F(GaplessPulse, ChangedInTheLastSecond_WhatIsHeardNextFollowsTheChange) {
    struct Case {
        const char* name;
        std::function<void(GaplessPulse&)> act;
        // What is heard from the first double-click on, as entries of the list; all but the first whole.
        std::vector<int> entries;
        // How long the first entry sounds in all: whole `firstPlays` times, less what was left of it at the
        // act when `cutAtAct`.
        int firstPlays;
        bool cutAtAct;
        QStringList messages;
    };
    const Case cases[] = {
        {"another entry selected", [](GaplessPulse& t) { t.clickRow(2); }, {0, 3}, 1, false, {}},
        // The list follows the disk: the deleted entry leaves it, and the one after it is prepared instead.
        {"the prepared file deleted",
         [](GaplessPulse& t) {
             std::filesystem::remove(t.form->EntryPath(1));
             ASSERT_TRUE(runLoopUntil([&] { return t.form->entryCount() == 3; }));
         },
         {0, 1, 2},  // rows of the list as it is then
         1,
         false,
         {}},
        {"stopped",
         [](GaplessPulse& t) { QTest::mouseClick(t.form->Button3, Qt::LeftButton); },
         {0},
         1,
         true,
         {}},
        // Home on the position bar: the first entry plays again from its start, then the next follows.
        {"seek to the start",
         [](GaplessPulse& t) {
             t.form->ScrollBar1->setFocus(Qt::TabFocusReason);
             QTest::keyClick(t.form->ScrollBar1, Qt::Key_Home);
         },
         {0, 1, 2, 3},
         2,
         true,
         {}},
    };
    // The same rate throughout, or every other entry at another (the prepared one then waits, corked, on a
    // server stream of its own).
    const std::vector<unsigned> layouts[] = {{}, {kRate, 48000, kRate, 48000}};
    for (const auto& rates : layouts)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (rates.empty() ? ", one rate" : ", rates alternating"));
            ASSERT_NO_FATAL_FAILURE(startShown(std::size(kTracks), rates));
            MonitorRecorder recorder;
            ASSERT_TRUE(recorder.ok());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            doubleClickRow(0);
            ASSERT_EQ(form->playback().playState(), PlayState::Playing);
            ASSERT_TRUE(runLoopUntil(
                [&] { return secondsLeft() <= kLeftWhenActing && !form->playback().gapless().working(); }));
            ASSERT_TRUE(form->playback().gapless().prepared());
            // What is left when the act comes: on a loaded machine the loop above sees the position late,
            // and the act cuts the first entry shorter than asked.
            const double left = secondsLeft();
            const double firstSeconds = c.firstPlays * kTrackSeconds - (c.cutAtAct ? left : 0.0);
            QElapsedTimer sinceAct;
            sinceAct.start();
            c.act(*this);
            // Messages come at the advance, not before: when the first entry's last sample is due (no sooner
            // than its time after the act; load only makes it later).
            if (!c.messages.isEmpty()) {
                ASSERT_TRUE(runLoopUntil([&] { return !dialogs.messages.isEmpty(); }));
                EXPECT_GE(sinceAct.elapsed(), static_cast<qint64>(left * 1000) - 100);
            }
            // Until the list has played out from there, or the advance found nothing to play.
            EXPECT_TRUE(runLoopUntil([&] { return form->playback().playState() != PlayState::Playing; }));
            QTest::qWait(300);
            const Heard heard = tonesIn(recorder.finish());

            std::vector<int> expected;
            for (int entry : c.entries) expected.push_back(toneOf(entry));
            EXPECT_EQ(heard.tones, expected);
            // A first entry cut at the act was cut where it was heard, which the position read before the
            // act may have overstated.
            for (std::size_t i = 0; i < heard.stretches.size(); ++i)
                expectHeardFor(heard, i, i == 0 ? firstSeconds : kTrackSeconds,
                               i == 0 && c.cutAtAct ? kServerHoldsStretches : 0);
            EXPECT_EQ(dialogs.takeMessages(), c.messages);
            form->close();
        }
}

// Where a track of another rate takes over on its own server stream the listener hears the time between the
// leader's end on the server and the follower's start: about a graph cycle on a quiet machine, more on a
// loaded one, which the benchmark measures. Here the silence only has to tell a follow at the leader's end
// from one that waited for something else (a timeout, a drain never answered).
constexpr std::size_t kFollowSilence = kRate / 2;

// Entries at 44.1, 48 and 44.1 kHz: each follows the one before on its own server stream, the window
// moves on exactly when each ends, and the one of another rate is itself followed.
TEST_F(GaplessPulse, TracksOfAnotherRate_EachFollowsAtTheAdvance_AndIsFollowed) {
    ASSERT_NO_FATAL_FAILURE(startShown(3, {kRate, 48000, kRate}));
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    doubleClickRow(0);
    // Each entry in turn plays to its end. The window's tick may see the end and move on before this loop
    // looks (a loaded machine holds the test's thread back): an entry the window has passed counts too, and
    // the recording below tells whether it was heard whole.
    for (int entry = 0; entry < 3; ++entry) {
        SCOPED_TRACE(entry);
        ASSERT_TRUE(runLoopUntil([&] {
            return form->itemIndex() > entry ||
                   (form->itemIndex() == entry && engine->ChannelGetPosition(stream(), kPosByte) ==
                                                      engine->ChannelGetLength(stream(), kPosByte));
        }));
    }
    EXPECT_TRUE(runLoopUntil([&] { return form->playback().playState() != PlayState::Playing; }));
    QTest::qWait(300);
    const auto recorded = recorder.finish();
    const Heard heard = tonesIn(recorded);
    EXPECT_EQ(heard.tones, (std::vector<int>{toneOf(0), toneOf(1), toneOf(2)}));
    for (std::size_t i = 0; i < heard.stretches.size(); ++i) expectHeardFor(heard, i, kTrackSeconds);
    EXPECT_LE(measureSeam(recorded).silence, kFollowSilence);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(", ").toStdString();
}

// A real copy of an album into the folder while a track plays: its MP3s are listed before every WAV, so
// rows come in above the one that plays. Nothing heard changes, and the advance plays the entry that
// followed.
TEST_F(GaplessPulse, AlbumCopiedInWhileATrackPlays_NothingHeardChanges_TheNewEntriesAppear) {
    constexpr int kAlbumFiles = 20;
    constexpr std::size_t kAlbumFileBytes = 3 << 20;
    QTemporaryDir source;
    ASSERT_TRUE(source.isValid());
    const std::filesystem::path album = source.path().toStdString() + "/album";
    std::filesystem::create_directory(album);
    const std::string bytes(kAlbumFileBytes, '\x5a');
    for (int i = 0; i < kAlbumFiles; ++i)
        std::ofstream(album / ("track" + std::to_string(i) + ".mp3"), std::ios::binary) << bytes;

    ASSERT_NO_FATAL_FAILURE(startShown());
    std::vector<int> expected;
    for (int entry = 0; entry < form->entryCount(); ++entry) expected.push_back(toneOf(entry));
    MonitorRecorder recorder;
    ASSERT_TRUE(recorder.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    doubleClickRow(0);
    ASSERT_EQ(form->playback().playState(), PlayState::Playing);
    QProcess copy;
    copy.start(QStringLiteral("cp"),
               {QStringLiteral("-r"), QString::fromStdString(album.string()), QStringLiteral(".")});
    ASSERT_TRUE(copy.waitForStarted(kHangMs));
    const std::string playing = form->EntryPath(0);
    // The window's loop runs while the copy does; the copy's end is only awaited, never timed.
    ASSERT_TRUE(runLoopUntil([&] { return copy.state() == QProcess::NotRunning; }));
    ASSERT_EQ(copy.exitCode(), 0);
    ASSERT_TRUE(
        runLoopUntil([&] { return form->entryCount() == kAlbumFiles + static_cast<int>(expected.size()); }));
    EXPECT_TRUE(runLoopUntil([&] { return form->playback().playState() != PlayState::Playing; }));
    QTest::qWait(300);
    const Heard heard = tonesIn(recorder.finish());

    EXPECT_EQ(heard.tones, expected);
    for (std::size_t i = 0; i < heard.stretches.size(); ++i) expectHeardFor(heard, i, kTrackSeconds);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(", ").toStdString();
    // The album's rows first, in the order a fresh walk gives them; the tracks played after them.
    for (int row = 0; row < kAlbumFiles; ++row)
        EXPECT_EQ(std::filesystem::path(form->EntryPath(row)).parent_path().filename(), "album") << row;
    EXPECT_EQ(form->EntryPath(kAlbumFiles), playing);
}

}  // namespace
}  // namespace quillfen::testing
