// A load whose file system is slow to answer, or never does: the window goes on handling events, the user
// can act on it, and what is seen when the answer comes is what a prompt answer shows.
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <functional>

#include "HeldCalls.h"
#include "Messages.h"
#include "WavFile.h"
#include "WindowFixture.h"
#include "platform/DirectoryListBox.h"
#include "platform/Files.h"
#include "platform/PathText.h"

namespace quillfen::testing {
namespace {

using std::chrono::milliseconds;

constexpr int kRate = 8000;
constexpr std::size_t kFrames = 8000;  // one second each
// A wait bound no test reaches: the waits end only when a test lets a call through or fires a bound.
constexpr milliseconds kNever = std::chrono::hours(24);
constexpr milliseconds kAtOnce{0};

// Three tracks whose first samples tell them apart, a window whose opens and existence tests wait while
// the test holds their paths, and the wait's bounds left to each test.
class LoadWait : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        for (const char* name : {"a.wav", "b.wav", "c.wav"})
            ASSERT_TRUE(writeWav(path(name), kRate, 1, countingSamples(kFrames, firstOf(name))));
        std::filesystem::create_directories(path("other"));
        ASSERT_TRUE(writeWav(path("other/d.wav"), kRate, 1, countingSamples(kFrames, 30000)));
        holding_ = std::make_unique<HoldingEngine>(*engine);
        windowEngine = holding_.get();
        start();
        ASSERT_EQ(form->entryCount(), 4);
        // The list keeps the file system's order: the roles go to the top folder's tracks in list order.
        std::vector<std::string> top;
        for (int i = 0; i < form->entryCount(); ++i)
            if (nameAt(i).find('/') == std::string::npos) top.push_back(nameAt(i));
        ASSERT_EQ(top.size(), 3u);
        A = top[0];
        B = top[1];
        C = top[2];
        form->playback().setExistenceTest([tests = tests](const std::string& file) {
            tests->pass(file);
            return platform::fileExists(file);
        });
        bounds(kNever, kNever);
    }
    void TearDown() override {
        // Every worker let through before the window goes: each ends and its answer goes nowhere.
        opens().releaseAll();
        tests->releaseAll();
        EXPECT_TRUE(runLoopUntil([&] { return opens().waiting() == 0 && tests->waiting() == 0; }));
        WindowFixture::TearDown();
    }

    static std::int16_t firstOf(const std::string& file) {
        const std::string name = platform::fileNamePart(file);
        return name == "a.wav" ? 1000 : name == "b.wav" ? 11000 : name == "c.wav" ? 21000 : 30000;
    }
    // Entry i's path under the folder.
    std::string nameAt(int i) const { return form->EntryPath(i).substr(root_.size() + 1); }
    HeldPaths& opens() { return *holding_->opens; }
    void bounds(milliseconds notice, milliseconds giveUp) {
        form->playback().setLoadWaitBounds({.notice = notice, .giveUp = giveUp});
    }
    void doubleClick(const std::string& name) { WindowFixture::doubleClick(indexOf(name)); }

    // Runs `step` inside the command given next, once `count` workers wait at `held`: the command is
    // then waiting for them. The step is not run from an event loop of its own: the command's wait, below
    // it, could not end before it. A fatal failure returns from the step before it could end that wait
    // (the bounds are a day long): every held call is then let through, so that the command ends and the
    // test fails now rather than at CTest's timeout.
    void whileWaiting(HeldPaths& held, std::function<void()> step, int count = 1) {
        auto* poll = new QTimer(form.get());
        poll->setInterval(1);
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, &held, step = std::move(step), count] {
            if (held.waiting() < count) return;
            poll->stop();
            poll->deleteLater();
            step();
            if (HasFatalFailure()) {
                opens().releaseAll();
                tests->releaseAll();
            }
        });
        poll->start();
    }

    QString status() const { return form->Edit1->text(); }
    QString pathText(const std::string& name) const { return platform::displayPath(path(name)); }
    std::string loaded() const { return platform::fileNamePart(form->playback().loadedFile()); }
    void playA() {
        doubleClick(A);
        ASSERT_EQ(state(), PlayState::Playing);
        ASSERT_EQ(nextSample(), firstOf(A));
    }

    // The one playing, the one waited for, another.
    std::string A, B, C;
    std::shared_ptr<HeldPaths> tests = std::make_shared<HeldPaths>();
    std::unique_ptr<HoldingEngine> holding_;
};

TEST_F(LoadWait, OpenHeldThenAnswered_TheDoubleClickCompletesAsWithAPromptAnswer) {
    playA();
    QStringList signalled;
    QObject::connect(&form->playback(), &PlaybackController::trackLoaded,
                     [&](StreamHandle) { signalled << "track " + QString::fromStdString(loaded()); });
    QObject::connect(&form->playback(), &PlaybackController::stateChanged,
                     [&](PlayState s) { signalled << QStringLiteral("state %1").arg(int(s)); });
    opens().hold(path(B));
    whileWaiting(opens(), [&] {
        EXPECT_TRUE(form->playback().loading());
        // The file passed its existence test: the old track is stopped and freed before the open.
        EXPECT_EQ(nextSample(), -1);
        EXPECT_EQ(form->playback().stream(), 0u);
        EXPECT_EQ(status(), pathText(B));
        EXPECT_TRUE(dialogs.messages.isEmpty());
        opens().release(path(B));
    });
    doubleClick(B);
    EXPECT_FALSE(form->playback().loading());
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_EQ(nextSample(), firstOf(B));
    EXPECT_EQ(form->windowTitle().toStdString(), B);
    EXPECT_EQ(status(), pathText(B));
    EXPECT_TRUE(dialogs.messages.isEmpty());
    // Listeners hear of the change once, when it is complete: Playing throughout.
    EXPECT_EQ(signalled, QStringList{"track " + QString::fromStdString(B)});
}

// What the user does while the open of b never answers; the status line named b after the notice.
TEST_F(LoadWait, OpenNeverAnswers_TheStatusNamesTheFile_AndTheUserStillActs) {
    struct Case {
        const char* name;
        std::function<void()> act;
        PlayState state;
        int nextSample;  // -1: nothing sounds
        std::string loaded;
    };
    const std::string afterB = platform::fileNamePart(nameAt(indexOf(B) + 1));
    const Case cases[] = {
        {"Stop", [this] { form->Button3->click(); }, PlayState::Stopped, -1, ""},
        {"Pause", [this] { form->Button2->click(); }, PlayState::Stopped, -1, ""},
        {"another track", [this] { doubleClick(C); }, PlayState::Playing, firstOf(C), C},
        {"Next", [this] { form->Button4->click(); }, PlayState::Playing, firstOf(afterB), afterB},
        // Last: the list is another folder's from then on.
        {"another folder, then its track",
         [this] {
             platform::DirectoryListBox* folders = form->DirectoryListBox1;
             for (int i = 0; i < folders->count(); ++i)
                 if (folders->entryPath(i) == path("other")) folders->openEntry(i);
             // The folder is entered on a worker; its scan follows.
             ASSERT_TRUE(runLoopUntil([&] { return !folders->busy() && form->entryCount() == 1; }));
             WindowFixture::doubleClick(0);
         },
         PlayState::Playing, 30000, "d.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        playA();
        opens().hold(path(B));
        bounds(kAtOnce, kNever);
        whileWaiting(opens(), [&] {
            ASSERT_TRUE(runLoopUntil([&] { return status() == "Waiting for " + pathText(B); }));
            c.act();
        });
        doubleClick(B);
        EXPECT_FALSE(form->playback().loading());
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(nextSample(), c.nextSample);
        EXPECT_EQ(loaded(), c.loaded);
        EXPECT_TRUE(dialogs.takeMessages().isEmpty());
        // The open answers late: its answer goes nowhere.
        opens().release(path(B));
        ASSERT_TRUE(runLoopUntil([&] { return opens().waiting() == 0; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(loaded(), c.loaded);
        EXPECT_TRUE(dialogs.messages.isEmpty());
        form->Button3->click();
        bounds(kNever, kNever);
    }
}

TEST_F(LoadWait, PlayPressedWhileWaiting_IsIgnored_TheChosenTrackStartsOnTheAnswer) {
    playA();
    opens().hold(path(B));
    whileWaiting(opens(), [&] {
        form->Button1->click();
        EXPECT_TRUE(form->playback().loading());
        EXPECT_EQ(opens().waiting(), 1);
        EXPECT_EQ(state(), PlayState::Stopped);
        opens().release(path(B));
    });
    doubleClick(B);
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_EQ(nextSample(), firstOf(B));
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// A file that never answers is given up on with the message of a file that cannot be loaded, and the
// state that message leaves: the old track stopped and freed, whichever call hung.
TEST_F(LoadWait, NeverAnswered_IsGivenUpAsALoadFailure_AndPlayTriesTheFileAgain) {
    struct Case {
        const char* name;
        HeldPaths& held;
    };
    const Case cases[] = {{"the open", opens()}, {"the existence test", *tests}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        playA();
        c.held.hold(path(B));
        bounds(kAtOnce, kAtOnce);
        doubleClick(B);
        EXPECT_FALSE(form->playback().loading());
        EXPECT_EQ(dialogs.takeMessages(), QStringList{kLoadFailed});
        EXPECT_EQ(state(), PlayState::Stopped);
        EXPECT_EQ(form->playback().stream(), 0u);
        EXPECT_EQ(nextSample(), -1);
        EXPECT_EQ(status(), pathText(B));
        EXPECT_EQ(form->playback().currentFile(), path(B));
        c.held.release(path(B));
        bounds(kNever, kNever);
        form->Button1->click();
        EXPECT_EQ(state(), PlayState::Playing);
        EXPECT_EQ(nextSample(), firstOf(B));
        EXPECT_TRUE(dialogs.messages.isEmpty());
        form->Button3->click();
    }
}

// While the existence test waits, nothing of the old track has been touched: it sounds, and Pause and
// Stop act on it (the chosen track then does not start).
TEST_F(LoadWait, ExistenceTestHeld_TheOldTrackSoundsOn_PauseAndStopActOnIt) {
    struct Case {
        const char* name;
        QPushButton* TForm_player::*button;
        PlayState state;
    };
    const Case cases[] = {{"Pause", &TForm_player::Button2, PlayState::Paused},
                          {"Stop", &TForm_player::Button3, PlayState::Stopped}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        playA();
        device->advance(100);
        tests->hold(path(B));
        whileWaiting(*tests, [&] {
            const int heard = nextSample();
            EXPECT_EQ(heard, firstOf(A) + 101);
            (form.get()->*c.button)->click();
        });
        doubleClick(B);
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(loaded(), A);
        EXPECT_EQ(nextSample(), -1);
        EXPECT_TRUE(dialogs.messages.isEmpty());
        tests->release(path(B));
        // Play goes on with a where it was heard, or starts the chosen file afresh after Stop.
        form->Button1->click();
        EXPECT_EQ(state(), PlayState::Playing);
        EXPECT_EQ(nextSample(), c.state == PlayState::Paused ? firstOf(A) + 102 : firstOf(B));
        form->Button3->click();
    }
}

TEST_F(LoadWait, NewerChoiceWhileTwoWait_TheOlderAnswerIsLetGo_TheNewerPlays) {
    playA();
    opens().hold(path(B));
    opens().hold(path(C));
    whileWaiting(opens(), [&] {
        whileWaiting(
            opens(),
            [&] {
                opens().release(path(B));
                ASSERT_TRUE(runLoopUntil([&] { return opens().waiting() == 1; }));
                QCoreApplication::processEvents();
                EXPECT_TRUE(form->playback().loading());
                EXPECT_EQ(form->playback().stream(), 0u);
                opens().release(path(C));
            },
            2);
        doubleClick(C);
        EXPECT_EQ(loaded(), C);
    });
    doubleClick(B);
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_EQ(loaded(), C);
    EXPECT_EQ(form->EntryPath(form->itemIndex()), path(C));
    EXPECT_EQ(nextSample(), firstOf(C));
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(LoadWait, ClosingWhileWaiting_EndsTheWaitAndTakesTheWindowDown) {
    form->show();
    playA();
    opens().hold(path(B));
    whileWaiting(opens(), [&] { form->close(); });
    doubleClick(B);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->playback().released());
    EXPECT_FALSE(form->playback().loading());
    EXPECT_EQ(nextSample(), -1);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// The next entry's open has not answered when the track ends: the advance opens it as any load does, and
// it starts from its start once the file system answers.
TEST_F(LoadWait, AdvanceWhoseNextTrackIsNotReady_StartsItOnTheAnswer) {
    playA();
    const int next = indexOf(A) + 1;
    const std::string N = nameAt(next);
    opens().hold(path(N));
    device->advance(kFrames - 800);  // 0.1 s left: the preparation starts and waits
    form->Timer1Timer();
    ASSERT_TRUE(form->playback().gapless().working());
    device->advance(800);
    whileWaiting(
        opens(),
        [&] {
            EXPECT_EQ(form->itemIndex(), next);
            EXPECT_EQ(status(), pathText(N));
            EXPECT_FALSE(form->playback().gapless().working());
            opens().release(path(N));
        },
        2);
    form->Timer1Timer();
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_EQ(loaded(), platform::fileNamePart(N));
    EXPECT_EQ(nextSample(), firstOf(N));
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

}  // namespace
}  // namespace quillfen::testing
