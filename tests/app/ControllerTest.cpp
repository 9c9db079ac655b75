/*
 * Runs the player window against a virtual sound device and checks what sounds next, what the
 * window shows and which messages came up. A table of scenarios covers play, pause, stop and
 * selection: each row starts from a rebuilt window, runs its steps in order and then compares the
 * end state. Behaviour that needs checks between steps is written out as separate tests, which
 * call the window's handlers directly and move the sound on with device->advance. The last two
 * tests use the base fixture, so they decide themselves which files exist before start().
 */
#include <QLineEdit>
#include <QScrollBar>
#include <filesystem>
#include <fstream>
#include <variant>

#include "Messages.h"
#include "WavFile.h"
#include "WindowFixture.h"
#include "WindowSteps.h"
#include "platform/Files.h"
#include "tracklist/TrackListModel.h"

namespace quillfen::testing {
namespace {

constexpr int kRate = 8000;
constexpr std::size_t kFrames = 8000;  // one second each

// The first sample of each fixture tells which file is heard, the rest where in it.
struct Fixture {
    const char* name;
    std::int16_t first;
};
constexpr Fixture kTracks[] = {{"a.wav", 0}, {"b.wav", 10000}, {"c.wav", 20000}};

// Beside the user's steps: a file removed after the scan.
enum class FileOp { Remove };
using Step = testing::Step<FileOp>;

// A series of steps and everything expected once the last of them has run; nothing is compared in
// between.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    PlayState state;
    // The whole list in the order the messages came, so an empty one means that none may appear.
    QStringList messages;
    // The sample heard next, or -1 when nothing sounds.
    int nextSample;
    // Follows the selection, not the sound: after a click on c.wav while a.wav plays, this is
    // c.wav and the caption is still a.wav.
    const char* currentFile;  // file name of CurrentFile, "" for empty
    // Names the track last started. A missing file or a failed load leaves it as it was.
    const char* caption;
};

class Controller : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        restart();
    }

    // A fresh folder, engine and window, so that each scenario starts as the program does.
    void restart() {
        // The window is built on a reference to the engine, so it goes before the engine and
        // device are replaced.
        form.reset();
        // Written again each time, since a Remove step of the scenario before may have deleted
        // one.
        for (const Fixture& f : kTracks)
            ASSERT_TRUE(writeWav(path(f.name), kRate, 1, countingSamples(kFrames, f.first)));
        // The extension gets it into the list and the content makes its load fail, which the
        // kLoadFailed row relies on.
        std::ofstream(path("notes.mp3")) << "this is a text file, not audio\n";
        device = engine::createVirtualDevice();
        engine = engine::createVirtualEngine(device);
        dialogs = RecordingDialogs();
        start();
        // The three WAVs and notes.mp3.
        ASSERT_EQ(form->entryCount(), 4);
    }

    // A step holds either a user action or a file action. Names are turned into rows when the step
    // runs, not when the table is built.
    void run(const Step& step) {
        if (const auto* op = std::get_if<UserOp>(&step.op))
            return runUserStep(*form, *device, *op, step.arg,
                               [this](const std::string& n) { return indexOf(n); });
        switch (std::get<FileOp>(step.op)) {
            case FileOp::Remove:
                // Just the disk changes here. The DoubleClick that follows still finds the entry
                // in the list, and that is how kFileMissing comes about. The argument must be a
                // file name, or std::get throws.
                std::filesystem::remove(path(std::get<const char*>(step.arg)));
                break;
        }
    }
};

// Play resumes a paused track even if another entry is selected; once stopped, it loads the
// selected one. In the resume row b.wav starts at 10000, 1000 frames are heard, and the 500 that
// pass while paused count for nothing, so 11000 is next.
TEST_F(Controller, TransportAndListFollowTheStateTable) {
    using enum UserOp;
    using enum FileOp;
    // clang-format off
    const Scenario scenarios[] = {
        {"play at start names no file", {{Play}}, PlayState::Stopped, {kFileMissing}, -1, "", "quillfen"},
        {"double-click restarts the playing track",
         {{DoubleClick, "a.wav"}, {Advance, 1000}, {DoubleClick, "a.wav"}},
         PlayState::Playing, {}, 0, "a.wav", "a.wav"},
        {"double-click restarts a paused track",
         {{DoubleClick, "a.wav"}, {Advance, 1000}, {Pause}, {DoubleClick, "a.wav"}},
         PlayState::Playing, {}, 0, "a.wav", "a.wav"},
        {"pause then play resumes at the paused sample",
         {{DoubleClick, "b.wav"}, {Advance, 1000}, {Pause}, {Advance, 500}, {Play}},
         PlayState::Playing, {}, 11000, "b.wav", "b.wav"},
        {"pause, select another, play: the paused track resumes and the caption still names it",
         {{DoubleClick, "a.wav"}, {Advance, 1000}, {Pause}, {Click, "b.wav"}, {Play}},
         PlayState::Playing, {}, 1000, "b.wav", "a.wav"},
        {"then stop and play loads the selected entry",
         {{DoubleClick, "a.wav"}, {Advance, 1000}, {Pause}, {Click, "b.wav"}, {Play},
          {Stop}, {Play}},
         PlayState::Playing, {}, 10000, "b.wav", "b.wav"},
        {"stop while paused does nothing",
         {{DoubleClick, "a.wav"}, {Advance, 1000}, {Pause}, {Stop}},
         PlayState::Paused, {}, -1, "a.wav", "a.wav"},
        {"and play then resumes",
         {{DoubleClick, "a.wav"}, {Advance, 1000}, {Pause}, {Stop}, {Play}},
         PlayState::Playing, {}, 1000, "a.wav", "a.wav"},
        {"a file deleted after the scan: the previous track sounds on and stays in reach",
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Remove, "b.wav"}, {DoubleClick, "b.wav"}},
         PlayState::Playing, {kFileMissing}, 100, "b.wav", "a.wav"},
        {"and Stop still stops it",
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Remove, "b.wav"}, {DoubleClick, "b.wav"},
          {Stop}},
         PlayState::Stopped, {kFileMissing}, -1, "b.wav", "a.wav"},
        {"a paused track stays paused after a missing file",
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Pause}, {Remove, "b.wav"},
          {DoubleClick, "b.wav"}},
         PlayState::Paused, {kFileMissing}, -1, "b.wav", "a.wav"},
        {"a text file named .mp3 stops the previous track; Play tries it again",
         {{DoubleClick, "a.wav"}, {Advance, 100}, {DoubleClick, "notes.mp3"}, {Play}},
         PlayState::Stopped, {kLoadFailed, kLoadFailed}, -1, "notes.mp3", "a.wav"},
        {"a selection change while playing changes the file, not the sound",
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Click, "c.wav"}},
         PlayState::Playing, {}, 100, "c.wav", "a.wav"},
        {"after Stop, Play starts the selected entry",
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Click, "c.wav"}, {Stop}, {Play}},
         PlayState::Playing, {}, 20000, "c.wav", "c.wav"},
        {"play while playing does nothing",
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Play}},
         PlayState::Playing, {}, 100, "a.wav", "a.wav"},
    };
    // clang-format on
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // Rows share nothing: those named "and" or "then" repeat the steps of the row before them
        // in full.
        restart();
        for (const Step& step : s.steps) run(step);
        EXPECT_EQ(state(), s.state);
        EXPECT_EQ(dialogs.takeMessages(), s.messages);
        // The current file is a full path, so its last part is compared with the table's name.
        EXPECT_EQ(platform::fileNamePart(form->playback().currentFile()), s.currentFile);
        EXPECT_EQ(form->windowTitle().toStdString(), s.caption);
        EXPECT_EQ(nextSample(), s.nextSample);
    }
}

TEST_F(Controller, NextOnTheLastEntrySelectsTheFirstOnlyAndTheSecondNextStartsTheSecond) {
    doubleClick(form->entryCount() - 1);
    const std::string last = form->EntryPath(form->entryCount() - 1);
    device->advance(10);
    form->Button4Click();
    // Wrapping round moves the selection alone; the file, the path shown and the sound stay with
    // the last entry.
    EXPECT_EQ(form->itemIndex(), 0);
    EXPECT_EQ(form->playback().currentFile(), last);
    EXPECT_EQ(form->Edit1->text().toStdString(), last);
    EXPECT_EQ(state(), PlayState::Playing);

    form->Button4Click();
    EXPECT_EQ(form->itemIndex(), 1);
    EXPECT_EQ(form->playback().currentFile(), form->EntryPath(1));
    EXPECT_EQ(form->Edit1->text().toStdString(), form->EntryPath(1));
}

// Nothing is asked about the play state, because the first entry can be notes.mp3, which does not
// load.
TEST_F(Controller, NextWithNothingSelectedStartsTheFirstEntry) {
    form->Button4Click();
    EXPECT_EQ(form->itemIndex(), 0);
    EXPECT_EQ(form->playback().currentFile(), form->EntryPath(0));
}

TEST_F(Controller, AfterTheLastEntryPlayedOutNothingStartsByItselfAndPlayStartsTheSelection) {
    doubleClick(form->entryCount() - 1);
    // Exactly the track's length, so the tick that follows finds the stream at its end.
    device->advance(kFrames);
    form->Timer1Timer();
    EXPECT_EQ(position(), length());
    EXPECT_EQ(state(), PlayState::Stopped);

    // A click only selects, however many ticks follow.
    click(indexOf("a.wav"));
    // Several ticks, because the finished stream must not set off an advance from the new
    // selection on a later one either.
    for (int tick = 0; tick < 3; ++tick) form->Timer1Timer();
    EXPECT_EQ(state(), PlayState::Stopped);
    EXPECT_EQ(nextSample(), -1);
    EXPECT_EQ(form->itemIndex(), indexOf("a.wav"));

    form->Button1Click();
    EXPECT_EQ(state(), PlayState::Playing);
    // Sample 0 is the start of a.wav, so the selection was loaded afresh.
    EXPECT_EQ(nextSample(), 0);
    EXPECT_EQ(form->windowTitle(), "a.wav");
}

TEST_F(Controller, ProgramSelectionsAreNoClicks) {
    click(indexOf("a.wav"));
    const std::string chosen = form->playback().currentFile();
    // Setting the row from code must not change the current file as a click does, and the refresh
    // then leaves no row selected.
    form->setItemIndex(indexOf("b.wav"));
    form->RefreshTrackList();
    EXPECT_EQ(form->playback().currentFile(), chosen);
    EXPECT_EQ(form->itemIndex(), -1);
}

TEST_F(Controller, PlayFailsWhenTheOutputCannotPlay) {
    device->setAvailable(false);
    doubleClick(indexOf("a.wav"));
    EXPECT_EQ(dialogs.takeMessages(), QStringList{kPlayFailed});
    EXPECT_EQ(state(), PlayState::Stopped);
    // The load succeeded and the stream is kept although playing failed, so Play works once the
    // output is back, without another double-click.
    EXPECT_NE(form->playback().stream(), 0u);
    device->setAvailable(true);
    form->Button1Click();
    EXPECT_EQ(state(), PlayState::Playing);
}

TEST_F(WindowFixture, NextOnAnEmptyListChangesNothing) {
    start();
    form->Button4Click();
    EXPECT_EQ(form->itemIndex(), -1);
    EXPECT_EQ(form->playback().playState(), PlayState::Stopped);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// The bar holds signed 32-bit values; streams of any length still get a range that fits, and progress.
TEST_F(WindowFixture, BarRangeFitsEmptyAndVeryLongStreams) {
    struct Case {
        const char* name;
        std::uint64_t bytes;
    };
    // The first length, 2147487648, is just past the largest signed 32-bit value; the second,
    // 4294971296, would wrap to 4000 in 32 unsigned bits.
    const Case cases[] = {
        {"over2p31.wav", (std::uint64_t{1} << 31) + 4000},
        {"over2p32.wav", (std::uint64_t{1} << 32) + 4000},
    };
    for (const Case& c : cases) ASSERT_TRUE(writeSparseWav(path(c.name), c.bytes)) << c.name;
    // A WAV without a single frame is no file to play: its load fails, with the message for that.
    ASSERT_TRUE(writeSparseWav(path("empty.wav"), 0));
    start();
    doubleClick(indexOf("empty.wav"));
    EXPECT_NE(state(), PlayState::Playing);
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("Ошибка загрузки Файла")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doubleClick(indexOf(c.name));
        ASSERT_EQ(state(), PlayState::Playing);
        EXPECT_TRUE(dialogs.takeMessages().isEmpty());
        EXPECT_EQ(length(), c.bytes);
        const BarScale expected = BarScale::forLength(c.bytes);
        EXPECT_EQ(form->ScrollBar1->minimum(), 0);
        EXPECT_EQ(form->ScrollBar1->maximum(), expected.maximum());
        if (c.bytes == 0) {
            form->Timer1Timer();
            EXPECT_EQ(position(), length());
            continue;
        }
        // Seek to the middle through the bar, and the tick shows it there.
        const int middle = expected.maximum() / 2;
        form->ScrollBar1Scroll(0, middle);
        const std::uint64_t frameBytes = 4;  // 16-bit stereo; a seek lands on the frame at or before
        // Integer division drops the part of a frame: byte 1003 would give 1000.
        EXPECT_EQ(position(), expected.toBytes(middle) / frameBytes * frameBytes);
        form->Timer1Timer();
        EXPECT_EQ(form->ScrollBar1->value(), expected.toBar(position()));
        // Rounding down to a frame can bring the bar back one step below where it was put, but no
        // further.
        EXPECT_LE(middle - form->ScrollBar1->value(), 1);
    }
}

}  // namespace
}  // namespace quillfen::testing
