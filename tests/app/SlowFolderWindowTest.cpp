#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "StallingFileSystem.h"
#include "WavFile.h"
#include "WindowFixture.h"
#include "platform/DirectoryListBox.h"

namespace quillfen::testing {
namespace {

constexpr int kRate = 8000;
constexpr std::size_t kFrames = 8000;  // one second, mono

// The window started in a local folder, with a FUSE view of another tree whose chosen folder answers only
// when the test says, or never.
class SlowFolderWindow : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_TRUE(remote_.valid());
        remote_.folder("album");
        remote_.folder("hung");
        ASSERT_TRUE(writeWav(remote_.path("album/t.wav"), kRate, 1, countingSamples(kFrames)));
        ASSERT_TRUE(writeWav(path("a.wav"), kRate, 1, countingSamples(kFrames)));
        tree_.folder("other");
        ASSERT_TRUE(writeWav(path("other/b.wav"), kRate, 1, countingSamples(kFrames)));
    }
    void mount(const char* hold) {
        fs_.emplace(remote_.root(), StallingFileSystem::Options{.holds = {hold}});
        if (!fs_->skipReason().empty()) GTEST_SKIP() << fs_->skipReason();
        ASSERT_TRUE(fs_->mounted()) << fs_->failure();
    }
    bool handlesEvents() {
        bool handled = false;
        QTimer::singleShot(0, form.get(), [&] { handled = true; });
        return runLoopUntil([&] { return handled; });
    }
    bool statusIs(const QString& text) {
        return runLoopUntil([&] { return form->Edit1->text() == text; });
    }
    void start() {
        WindowFixture::start();
        QObject::connect(form->Edit1, &QLineEdit::textChanged, form.get(),
                         [this](const QString& text) { shown_.push_back(text); });
    }
    // Whether the status line has shown `text` since start() or the last such wait: the live folder's
    // note that it cannot follow a FUSE view may replace a count at once.
    bool statusShown(const QString& text) {
        const bool shown =
            runLoopUntil([&] { return std::find(shown_.begin(), shown_.end(), text) != shown_.end(); });
        shown_.clear();
        return shown;
    }
    // The last count shown since start(), or nothing.
    QString lastCount() const {
        for (auto it = shown_.rbegin(); it != shown_.rend(); ++it)
            if (it->startsWith("Found: ")) return *it;
        return {};
    }

    std::vector<QString> shown_;

    TempTree remote_;
    std::optional<StallingFileSystem> fs_;  // goes after the window (TearDown), its request still held
};

TEST_F(SlowFolderWindow, AFolderThatOpensLate_PlaybackGoesOnMeanwhile_TheStatusNamesIt_ThenItIsListed) {
    mount("opendir:/album");
    if (IsSkipped() || HasFatalFailure()) return;
    start();
    ASSERT_EQ(form->entryCount(), 2);

    form->DirectoryListBox1->openFolder(fs_->path("album"));
    ASSERT_TRUE(runLoopUntil([&] { return fs_->held() == 1; }));
    doubleClick(0);
    EXPECT_EQ(state(), PlayState::Playing);
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_EQ(state(), PlayState::Paused);
    EXPECT_TRUE(handlesEvents());
    ASSERT_TRUE(statusIs("Waiting for " + QString::fromStdString(fs_->path("album"))));
    EXPECT_TRUE(dialogs.messages.isEmpty()) << "no box while it waits";
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_EQ(state(), PlayState::Playing);
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    EXPECT_EQ(state(), PlayState::Stopped);

    fs_->release();
    ASSERT_TRUE(statusShown("Found: 1 tracks.  "));
    EXPECT_EQ(form->EntryPath(0), fs_->path("album/t.wav"));
    EXPECT_EQ(form->DirectoryListBox1->currentFolder(), fs_->path("album"));
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(SlowFolderWindow, AFolderThatNeverOpens_AnotherFolderWins_AndTheWindowCloses) {
    mount("opendir:/hung");
    if (IsSkipped() || HasFatalFailure()) return;
    start();
    form->DirectoryListBox1->openFolder(fs_->path("hung"));
    ASSERT_TRUE(runLoopUntil([&] { return fs_->held() == 1; }));
    ASSERT_TRUE(statusIs("Waiting for " + QString::fromStdString(fs_->path("hung"))));
    EXPECT_EQ(form->entryCount(), 2) << "the list stays the old folder's";

    form->DirectoryListBox1->openFolder(path("other"));
    ASSERT_TRUE(statusShown("Found: 1 tracks.  "));
    EXPECT_EQ(form->EntryPath(0), path("other/b.wav"));
    ASSERT_TRUE(settle(*form->DirectoryListBox1));
    EXPECT_EQ(form->DirectoryListBox1->waitingFor(), "");
    EXPECT_EQ(form->Edit1->text(), "Found: 1 tracks.  ");

    form->close();
    EXPECT_TRUE(form->closed());
    form.reset();
    EXPECT_TRUE(runLoopUntil([] { return true; }));
}

// The walk held on a folder while the tree goes: the scan ends cleanly with what it had listed.
TEST_F(SlowFolderWindow, AFolderRemovedWhileItIsScanned_TheScanEndsWithWhatItListed) {
    for (int d = 0; d < 10; ++d) {
        const std::string folder = "big/d" + std::to_string(d);
        remote_.folder(folder);
        for (int f = 0; f < 5; ++f) remote_.file(folder + "/" + std::to_string(f) + ".mp3");
    }
    mount("opendir:/big/d9");
    if (IsSkipped() || HasFatalFailure()) return;
    start();
    // The refresh waits for its walk in an event loop of its own: the test acts from an event in it.
    bool removed = false;
    QTimer act;
    QObject::connect(&act, &QTimer::timeout, [&] {
        if (removed || fs_->held() == 0) return;
        removed = true;
        std::filesystem::remove_all(remote_.path("big"));
        fs_->release();
    });
    act.start(5);
    form->DirectoryListBox1->openFolder(fs_->path("big"));
    ASSERT_TRUE(runLoopUntil([&] { return !lastCount().isEmpty(); }));
    EXPECT_EQ(lastCount(), QStringLiteral("Found: %1 tracks.  ").arg(form->entryCount()));
    EXPECT_LT(form->entryCount(), 50) << "the folders after the held one went with the tree";
    EXPECT_TRUE(removed);
    for (int i = 0; i < form->entryCount(); ++i)
        EXPECT_TRUE(form->EntryPath(i).starts_with(fs_->path("big/d")));
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// A track whose file stops answering part-way, as on a mount that went dead under it: the window goes on,
// another track plays, and the close does not wait for the read that never returns.
TEST_F(SlowFolderWindow, ATrackWhoseReadHangs_TheWindowGoesOn_AnotherTrackPlays_AndTheWindowCloses) {
    remote_.folder("dying");
    // More than the 256 KiB the view answers: the decoder reads 2 s ahead, 352 KiB of this.
    ASSERT_TRUE(writeWav(remote_.path("dying/long.wav"), 44100, 2, sine(5 * 44100, 2, 44100, 440)));
    mount("lateread:/dying/long.wav");
    if (IsSkipped() || HasFatalFailure()) return;
    start();
    form->DirectoryListBox1->openFolder(fs_->path("dying"));
    ASSERT_TRUE(statusShown("Found: 1 tracks.  "));
    doubleClick(0);
    EXPECT_EQ(state(), PlayState::Playing);
    ASSERT_TRUE(runLoopUntil([&] { return fs_->held() > 0; }));
    EXPECT_TRUE(handlesEvents());
    // What was read plays out, as on a server (the view may hold the kernel's read-ahead before the
    // decoder's own read); then the status line names the file the track waits for.
    device->setUnderruns(true);
    const QString waiting = "Waiting for " + QString::fromStdString(fs_->path("dying/long.wav"));
    ASSERT_TRUE(runLoopUntil([&] {
        device->advance(4410);
        form->Timer1Timer();
        return form->Edit1->text() == waiting;
    })) << form->Edit1->text().toStdString();
    EXPECT_EQ(state(), PlayState::Playing);
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    EXPECT_EQ(state(), PlayState::Stopped);
    EXPECT_NE(form->Edit1->text(), waiting) << "the wait ends with the track's playing";

    form->DirectoryListBox1->openFolder(path("other"));
    ASSERT_TRUE(statusShown("Found: 1 tracks.  "));
    doubleClick(0);
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_EQ(form->EntryPath(0), path("other/b.wav"));
    EXPECT_TRUE(dialogs.messages.isEmpty());

    // The stalled stream's decoder is still in the kernel: neither the close nor the engine's end waits.
    form->close();
    EXPECT_TRUE(form->closed());
    EXPECT_FALSE(form->isVisible());
    form.reset();
    engine.reset();  // the program's end, before the view's (which answers the read) in TearDown
    EXPECT_TRUE(runLoopUntil([] { return true; }));
}

}  // namespace
}  // namespace quillfen::testing
