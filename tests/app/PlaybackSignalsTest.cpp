/*
 * Drives the player window through user actions and checks what the playback controller announces
 * and when the window's timer runs. The fixture turns each connected signal into one line of a
 * shared text log, so a test compares order and number of signals as plain string lists. Playing
 * time is simulated: a test moves the device on by a number of frames, then calls the timer's
 * handler by hand so the window notices. The steps within a test build on each other, since the
 * window keeps its state from one to the next.
 */
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <fstream>
#include <functional>

#include "WavFile.h"
#include "WindowFixture.h"
#include "platform/Files.h"

namespace quillfen::testing {
namespace {

constexpr int kRate = 8000;
constexpr std::size_t kFrames = 8000;  // one second each, mono: 16000 bytes

// Two one-second tracks and a text file named as an MP3, with every signal of the controller written to
// one log as a listener would see them.
class PlaybackSignals : public WindowFixture {
  protected:
    // The signals are connected after start(), so the log holds nothing the window emits while it
    // starts. A failed ASSERT here makes the framework skip the test body, which relies on exactly
    // three entries.
    void SetUp() override {
        WindowFixture::SetUp();
        for (const char* name : {"a.wav", "b.wav"})
            ASSERT_TRUE(writeWav(path(name), kRate, 1, countingSamples(kFrames)));
        std::ofstream(path("text.mp3")) << "not audio\n";
        start();
        ASSERT_EQ(form->entryCount(), 3);
        PlaybackController& playback = form->playback();
        QObject::connect(&playback, &PlaybackController::stateChanged, [this](PlayState s) {
            log << (s == PlayState::Playing  ? "state Playing"
                    : s == PlayState::Paused ? "state Paused"
                                             : "state Stopped");
        });
        // The check inside the handler requires stream() to agree already when the signal arrives,
        // so listeners may query the controller from their slot. A zero stream means nothing is
        // loaded and is logged as "track none".
        QObject::connect(&playback, &PlaybackController::trackLoaded, [this](StreamHandle stream) {
            EXPECT_EQ(stream, form->playback().stream());
            log << "track " + QString::fromStdString(
                                  stream ? platform::fileNamePart(form->playback().loadedFile()) : "none");
        });
        QObject::connect(&playback, &PlaybackController::lengthChanged,
                         [this](std::uint64_t bytes) { log << QStringLiteral("length %1").arg(bytes); });
        QObject::connect(&playback, &PlaybackController::seeked, [this](std::uint64_t bytes) {
            EXPECT_EQ(bytes, position()) << "a seek signalled somewhere else than where it went";
            log << QStringLiteral("seek %1").arg(bytes);
        });
        QObject::connect(&playback, &PlaybackController::advanced,
                         [this](int index) { log << QStringLiteral("advance %1").arg(index); });
    }

    QStringList log;
};

TEST_F(PlaybackSignals, ComeOnceEachInOrderAcrossPlayPauseSeekAdvanceAndStop) {
    // MP3s are listed first: the text file, then the two WAVs in the file system's order.
    const int a = 1, b = 2;
    const QString first = "track " + QString::fromStdString(platform::fileNamePart(form->EntryPath(a)));
    const QString second = "track " + QString::fromStdString(platform::fileNamePart(form->EntryPath(b)));
    struct Step {
        const char* name;
        std::function<void()> act;
        QStringList expected;
    };
    // Order matters: each step starts from the state the one before left. An empty list is a claim
    // too, namely that the action emits nothing.
    const Step steps[] = {
        {"double-click", [&] { doubleClick(a); }, {first, "length 16000", "state Playing"}},
        {"a tick while it plays",
         [&] {
             // 2000 of 8000 frames leaves the track well short of its end, so the tick has no
             // reason to advance.
             device->advance(2000);
             form->Timer1Timer();
         },
         {}},
        {"Pause", [&] { form->Button2->click(); }, {"state Paused"}},
        {"Pause again", [&] { form->Button2->click(); }, {}},
        {"a drag of the bar", [&] { form->ScrollBar1->setSliderPosition(8000); }, {"seek 8000"}},
        {"Play resumes", [&] { form->Button1->click(); }, {"state Playing"}},
        {"Play while playing", [&] { form->Button1->click(); }, {}},
        {"a click selects without playing", [&] { click(a); }, {}},
        {"the end of the track advances",
         [&] {
             // The drag left the track at byte 8000, which is frame 4000, so 8000 more frames run
             // past its end. No "state Playing" is expected afterwards, because the state stays
             // Playing across the advance.
             device->advance(kFrames);
             form->Timer1Timer();
         },
         {QStringLiteral("advance %1").arg(b), second, "length 16000"}},
        {"Stop", [&] { form->Button3->click(); }, {"seek 0", "state Stopped"}},
        {"Play reloads the same file: a restart",
         [&] { form->Button1->click(); },
         {second, "length 16000", "seek 0", "state Playing"}},
        {"Next on the last entry only selects",
         [&] {
             // The last entry is b, which is still playing from the step before; neither the click
             // nor Next may disturb it.
             click(form->entryCount() - 1);
             form->Button4->click();
         },
         {}},
        {"a file that cannot be loaded",
         [&] { doubleClick(0); },
         {"track none", "length 0", "state Stopped"}},
        {"the window closes", [&] { form->close(); }, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Cleared before the action, so signals of an earlier step can't satisfy or spoil this
        // comparison.
        log.clear();
        step.act();
        EXPECT_EQ(log, step.expected);
    }
}

TEST_F(PlaybackSignals, Timer1SleepsUnlessPlayingAndTicksAgainOnPlay) {
    // Asks the timer anew at each call, so the same check serves after every change of state.
    const auto ticking = [&] { return form->Timer1->isActive(); };
    EXPECT_FALSE(ticking()) << "ticks before anything plays";
    doubleClick(1);
    EXPECT_TRUE(ticking());
    EXPECT_EQ(form->Timer1->interval(), 30);
    form->Button2Click();
    EXPECT_FALSE(ticking()) << "ticks while paused";
    form->Button1Click();
    EXPECT_TRUE(ticking());
    form->Button3Click();
    EXPECT_FALSE(ticking()) << "ticks while stopped";
    form->Button4Click();  // Next plays the last entry
    EXPECT_TRUE(ticking());
    // The last entry played out: the list is over, nothing more to tick for.
    device->advance(kFrames + 10);
    form->Timer1Timer();
    ASSERT_EQ(state(), PlayState::Stopped);
    EXPECT_FALSE(ticking()) << "ticks after the list played out";
    doubleClick(1);
    EXPECT_TRUE(ticking());
    // Entry 0 is the text file. Loading it while entry 1 plays must also end the ticking the
    // earlier track had started.
    doubleClick(0);
    EXPECT_FALSE(ticking()) << "ticks after a failed load";
    doubleClick(1);
    EXPECT_TRUE(ticking());
    form->close();
    EXPECT_FALSE(ticking()) << "ticks after the window closed";
}

}  // namespace
}  // namespace quillfen::testing
