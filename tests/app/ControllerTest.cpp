#include <QLineEdit>
#include <QScrollBar>
#include <filesystem>
#include <fstream>
#include <variant>

#include "WavFile.h"
#include "WindowFixture.h"
#include "platform/Files.h"
#include "tracklist/TrackListModel.h"

namespace quillfen::testing {
namespace {

constexpr int kRate = 8000;
constexpr std::size_t kFrames = 8000;  // one second each

const QString kMissing = QStringLiteral("Файл не существует");
const QString kLoadFailed = QStringLiteral("Ошибка загрузки Файла");
const QString kPlayFailed = QStringLiteral("Ошибка воспроизведения файла");

// The first sample of each fixture tells which file is heard, the rest where in it.
struct Fixture {
    const char* name;
    std::int16_t first;
};
constexpr Fixture kTracks[] = {{"a.wav", 0}, {"b.wav", 10000}, {"c.wav", 20000}};

enum class Op { Play, Pause, Stop, Next, DoubleClick, Click, Advance, Tick, Remove };
struct Step {
    Op op;
    // An entry by file name, "#0" or "#last"; or a frame count for Advance.
    std::variant<const char*, int> arg = 0;
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    PlayState state;
    QStringList messages;
    // The sample heard next, or -1 when nothing sounds.
    int nextSample;
    const char* currentFile;  // file name of CurrentFile, "" for empty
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
        form.reset();
        for (const Fixture& f : kTracks)
            ASSERT_TRUE(writeWav(path(f.name), kRate, 1, countingSamples(kFrames, f.first)));
        std::ofstream(path("notes.mp3")) << "this is a text file, not audio\n";
        device = engine::createVirtualDevice();
        engine = engine::createVirtualEngine(device);
        dialogs = RecordingDialogs();
        start();
        ASSERT_EQ(form->entryCount(), 4);
    }

    int entry(const char* name) {
        const std::string n = name;
        if (n == "#0") return 0;
        if (n == "#last") return form->entryCount() - 1;
        return indexOf(n);
    }

    void run(const Step& step) {
        const auto name = [&] { return std::get<const char*>(step.arg); };
        switch (step.op) {
            case Op::Play:
                form->Button1Click();
                break;
            case Op::Pause:
                form->Button2Click();
                break;
            case Op::Stop:
                form->Button3Click();
                break;
            case Op::Next:
                form->Button4Click();
                break;
            case Op::DoubleClick:
                doubleClick(entry(name()));
                break;
            case Op::Click:
                click(entry(name()));
                break;
            case Op::Advance:
                device->advance(static_cast<std::uint64_t>(std::get<int>(step.arg)));
                break;
            case Op::Tick:
                form->Timer1Timer();
                break;
            case Op::Remove:
                std::filesystem::remove(path(name()));
                break;
        }
    }
};

TEST_F(Controller, TransportAndListFollowTheStateTable) {
    // clang-format off
    const Scenario scenarios[] = {
        {"play at start names no file", {{Op::Play}}, PlayState::Stopped, {kMissing}, -1, "", "quillfen"},
        {"double-click restarts the playing track",
         {{Op::DoubleClick, "a.wav"}, {Op::Advance, 1000}, {Op::DoubleClick, "a.wav"}},
         PlayState::Playing, {}, 0, "a.wav", "a.wav"},
        {"double-click restarts a paused track",
         {{Op::DoubleClick, "a.wav"}, {Op::Advance, 1000}, {Op::Pause}, {Op::DoubleClick, "a.wav"}},
         PlayState::Playing, {}, 0, "a.wav", "a.wav"},
        {"pause then play resumes at the paused sample",
         {{Op::DoubleClick, "b.wav"}, {Op::Advance, 1000}, {Op::Pause}, {Op::Advance, 500}, {Op::Play}},
         PlayState::Playing, {}, 11000, "b.wav", "b.wav"},
        {"pause, select another, play: the paused track resumes and the caption still names it",
         {{Op::DoubleClick, "a.wav"}, {Op::Advance, 1000}, {Op::Pause}, {Op::Click, "b.wav"}, {Op::Play}},
         PlayState::Playing, {}, 1000, "b.wav", "a.wav"},
        {"then stop and play loads the selected entry",
         {{Op::DoubleClick, "a.wav"}, {Op::Advance, 1000}, {Op::Pause}, {Op::Click, "b.wav"}, {Op::Play},
          {Op::Stop}, {Op::Play}},
         PlayState::Playing, {}, 10000, "b.wav", "b.wav"},
        {"stop while paused does nothing",
         {{Op::DoubleClick, "a.wav"}, {Op::Advance, 1000}, {Op::Pause}, {Op::Stop}},
         PlayState::Paused, {}, -1, "a.wav", "a.wav"},
        {"and play then resumes",
         {{Op::DoubleClick, "a.wav"}, {Op::Advance, 1000}, {Op::Pause}, {Op::Stop}, {Op::Play}},
         PlayState::Playing, {}, 1000, "a.wav", "a.wav"},
        {"a file deleted after the scan: the previous track sounds on and stays in reach",
         {{Op::DoubleClick, "a.wav"}, {Op::Advance, 100}, {Op::Remove, "b.wav"}, {Op::DoubleClick, "b.wav"}},
         PlayState::Playing, {kMissing}, 100, "b.wav", "a.wav"},
        {"and Stop still stops it",
         {{Op::DoubleClick, "a.wav"}, {Op::Advance, 100}, {Op::Remove, "b.wav"}, {Op::DoubleClick, "b.wav"},
          {Op::Stop}},
         PlayState::Stopped, {kMissing}, -1, "b.wav", "a.wav"},
        {"a paused track stays paused after a missing file",
         {{Op::DoubleClick, "a.wav"}, {Op::Advance, 100}, {Op::Pause}, {Op::Remove, "b.wav"},
          {Op::DoubleClick, "b.wav"}},
         PlayState::Paused, {kMissing}, -1, "b.wav", "a.wav"},
        {"a text file named .mp3 stops the previous track; Play tries it again",
         {{Op::DoubleClick, "a.wav"}, {Op::Advance, 100}, {Op::DoubleClick, "notes.mp3"}, {Op::Play}},
         PlayState::Stopped, {kLoadFailed, kLoadFailed}, -1, "notes.mp3", "a.wav"},
        {"a selection change while playing changes the file, not the sound",
         {{Op::DoubleClick, "a.wav"}, {Op::Advance, 100}, {Op::Click, "c.wav"}},
         PlayState::Playing, {}, 100, "c.wav", "a.wav"},
        {"after Stop, Play starts the selected entry",
         {{Op::DoubleClick, "a.wav"}, {Op::Advance, 100}, {Op::Click, "c.wav"}, {Op::Stop}, {Op::Play}},
         PlayState::Playing, {}, 20000, "c.wav", "c.wav"},
        {"play while playing does nothing",
         {{Op::DoubleClick, "a.wav"}, {Op::Advance, 100}, {Op::Play}},
         PlayState::Playing, {}, 100, "a.wav", "a.wav"},
    };
    // clang-format on
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        restart();
        for (const Step& step : s.steps) run(step);
        EXPECT_EQ(state(), s.state);
        EXPECT_EQ(dialogs.takeMessages(), s.messages);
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
    EXPECT_EQ(form->itemIndex(), 0);
    EXPECT_EQ(form->playback().currentFile(), last);
    EXPECT_EQ(form->Edit1->text().toStdString(), last);
    EXPECT_EQ(state(), PlayState::Playing);

    form->Button4Click();
    EXPECT_EQ(form->itemIndex(), 1);
    EXPECT_EQ(form->playback().currentFile(), form->EntryPath(1));
    EXPECT_EQ(form->Edit1->text().toStdString(), form->EntryPath(1));
}

TEST_F(Controller, NextWithNothingSelectedStartsTheFirstEntry) {
    form->Button4Click();
    EXPECT_EQ(form->itemIndex(), 0);
    EXPECT_EQ(form->playback().currentFile(), form->EntryPath(0));
}

TEST_F(Controller, AfterTheLastEntryPlayedOutNothingStartsByItselfAndPlayStartsTheSelection) {
    doubleClick(form->entryCount() - 1);
    device->advance(kFrames);
    form->Timer1Timer();
    EXPECT_EQ(position(), length());
    EXPECT_EQ(state(), PlayState::Stopped);

    // A click only selects, however many ticks follow.
    click(indexOf("a.wav"));
    for (int tick = 0; tick < 3; ++tick) form->Timer1Timer();
    EXPECT_EQ(state(), PlayState::Stopped);
    EXPECT_EQ(nextSample(), -1);
    EXPECT_EQ(form->itemIndex(), indexOf("a.wav"));

    form->Button1Click();
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_EQ(nextSample(), 0);
    EXPECT_EQ(form->windowTitle(), "a.wav");
}

TEST_F(Controller, ProgramSelectionsAreNoClicks) {
    click(indexOf("a.wav"));
    const std::string chosen = form->playback().currentFile();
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
    const Case cases[] = {
        {"empty.wav", 0},
        {"over2p31.wav", (std::uint64_t{1} << 31) + 4000},
        {"over2p32.wav", (std::uint64_t{1} << 32) + 4000},
    };
    for (const Case& c : cases) ASSERT_TRUE(writeSparseWav(path(c.name), c.bytes)) << c.name;
    start();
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
        EXPECT_EQ(position(), expected.toBytes(middle) / frameBytes * frameBytes);
        form->Timer1Timer();
        EXPECT_EQ(form->ScrollBar1->value(), expected.toBar(position()));
        EXPECT_LE(middle - form->ScrollBar1->value(), 1);
    }
}

}  // namespace
}  // namespace quillfen::testing
