#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

#include "EventLoop.h"
#include "FolderList.h"
#include "StallingFileSystem.h"
#include "TempTree.h"
#include "platform/DirectoryListBox.h"
#include "platform/DriveComboBox.h"

namespace quillfen::platform {
namespace {

using quillfen::testing::CurrentFolder;
using quillfen::testing::enterFolder;
using quillfen::testing::runLoopUntil;
using quillfen::testing::settle;
using quillfen::testing::StallingFileSystem;
using quillfen::testing::TempTree;

std::vector<std::string> paths(const DirectoryListBox& list) {
    std::vector<std::string> all;
    for (int i = 0; i < list.count(); ++i) all.push_back(list.entryPath(i));
    return all;
}

int rowOf(const DirectoryListBox& list, const std::string& path) {
    for (int i = 0; i < list.count(); ++i)
        if (list.entryPath(i) == path) return i;
    return -1;
}

// Whether the event loop still runs: a posted event is handled while the file system keeps a worker
// waiting.
bool handlesEvents() {
    bool handled = false;
    QTimer::singleShot(0, [&] { handled = true; });
    return runLoopUntil([&] { return handled; });
}

// The folder list on a FUSE view of a small tree that holds the requests each test names.
class FolderListOnStallingFileSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tree_.valid());
        for (const char* folder : {"music/fast/one", "music/slow/x", "music/slow/y", "music/hung/z"})
            tree_.folder(folder);
    }
    // Mounts with `holds`; skips where FUSE is not to be had.
    void mount(std::vector<std::string> holds, bool untyped = false) {
        fs_.emplace(tree_.root(), StallingFileSystem::Options{.untyped = untyped, .holds = std::move(holds)});
        if (!fs_->skipReason().empty()) GTEST_SKIP() << fs_->skipReason();
        ASSERT_TRUE(fs_->mounted()) << fs_->failure();
    }
    bool heldOnce() {
        return runLoopUntil([&] { return fs_->held() >= 1; });
    }

    TempTree tree_;
    CurrentFolder cwd_;                     // the list changes it
    std::optional<StallingFileSystem> fs_;  // after cwd_: unmounted before the current folder is restored
};

TEST_F(FolderListOnStallingFileSystem,
       ASubfolderListingThatAnswersLate_EventsGoOn_TheWaitIsNamed_ThenItIsListed) {
    for (const bool untyped : {false, true}) {
        SCOPED_TRACE(untyped ? "listings without entry types" : "listings with entry types");
        fs_.reset();
        mount({"readdir:/music/slow"}, untyped);
        if (IsSkipped() || HasFatalFailure()) return;
        DirectoryListBox list;
        ASSERT_TRUE(enterFolder(list, fs_->path("music")));
        QSignalSpy changed(&list, &DirectoryListBox::changed);
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(10);

        list.openEntry(rowOf(list, fs_->path("music/slow")));
        ASSERT_TRUE(heldOnce());
        // Entered at once: the change comes before the subfolders, which the file system holds back.
        ASSERT_TRUE(runLoopUntil([&] { return changed.count() == 1; }));
        EXPECT_EQ(list.currentFolder(), fs_->path("music/slow"));
        EXPECT_EQ(CurrentFolder::now(), fs_->path("music/slow"));
        EXPECT_EQ(list.entryPath(list.selectedIndex()), fs_->path("music/slow"));
        EXPECT_TRUE(handlesEvents());
        ASSERT_TRUE(runLoopUntil([&] { return !list.waitingFor().empty(); }));
        EXPECT_EQ(list.waitingFor(), fs_->path("music/slow"));
        EXPECT_TRUE(list.busy());
        EXPECT_GT(ticks, 0) << "the timer ticked while the listing was held";

        fs_->release();
        ASSERT_TRUE(settle(list));
        EXPECT_EQ(list.waitingFor(), "");
        EXPECT_EQ(paths(list).back(), fs_->path("music/slow/y"));
        EXPECT_EQ(paths(list)[paths(list).size() - 2], fs_->path("music/slow/x"));
        EXPECT_EQ(list.entryPath(list.selectedIndex()), fs_->path("music/slow"));
        EXPECT_EQ(changed.count(), 1);
    }
}

TEST_F(FolderListOnStallingFileSystem, AFolderThatNeverOpens_AnotherChoiceWins_TheLateAnswerIsDropped) {
    mount({"opendir:/music/hung"});
    if (IsSkipped() || HasFatalFailure()) return;
    auto list = std::make_unique<DirectoryListBox>();
    ASSERT_TRUE(enterFolder(*list, fs_->path("music")));
    const auto before = paths(*list);
    QSignalSpy changed(list.get(), &DirectoryListBox::changed);
    QSignalSpy failed(list.get(), &DirectoryListBox::openFailed);
    QSignalSpy dropped(list.get(), &DirectoryListBox::lateAnswerDropped);

    list->openEntry(rowOf(*list, fs_->path("music/hung")));
    ASSERT_TRUE(heldOnce());
    EXPECT_TRUE(handlesEvents());
    ASSERT_TRUE(runLoopUntil([&] { return !list->waitingFor().empty(); }));
    EXPECT_EQ(list->waitingFor(), fs_->path("music/hung"));
    // Nothing changes while it waits.
    EXPECT_EQ(paths(*list), before);
    EXPECT_EQ(list->currentFolder(), fs_->path("music"));
    EXPECT_EQ(CurrentFolder::now(), fs_->path("music"));
    EXPECT_EQ(changed.count(), 0);

    list->openEntry(rowOf(*list, fs_->path("music/fast")));
    ASSERT_TRUE(settle(*list));
    EXPECT_EQ(list->currentFolder(), fs_->path("music/fast"));
    EXPECT_EQ(paths(*list).back(), fs_->path("music/fast/one"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(list->waitingFor(), "");

    // The file system answers at last: the late answer changes nothing, the current directory included.
    fs_->release();
    ASSERT_TRUE(runLoopUntil([&] { return dropped.count() == 1; }));
    EXPECT_EQ(list->currentFolder(), fs_->path("music/fast"));
    EXPECT_EQ(CurrentFolder::now(), fs_->path("music/fast"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(failed.count(), 0);
}

TEST_F(FolderListOnStallingFileSystem,
       ChoosingTheCurrentFolderAgainGivesUpTheWait_AndTheListCanGoWhileItWaits) {
    mount({"opendir:/music/hung"});
    if (IsSkipped() || HasFatalFailure()) return;
    auto list = std::make_unique<DirectoryListBox>();
    ASSERT_TRUE(enterFolder(*list, fs_->path("music")));
    QSignalSpy cancelled(list.get(), &DirectoryListBox::openCancelled);
    list->openEntry(rowOf(*list, fs_->path("music/hung")));
    ASSERT_TRUE(heldOnce());
    list->openEntry(rowOf(*list, fs_->path("music")));
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_FALSE(list->busy());

    list->openEntry(rowOf(*list, fs_->path("music/hung")));
    EXPECT_TRUE(list->busy());
    list.reset();  // as the window closing: the held request is answered after, to no one
    EXPECT_TRUE(handlesEvents());
}

// Started in a folder whose listing never comes, on a file system whose mount point does not answer its
// attributes: the window's lists come up, and choosing the root works.
TEST_F(FolderListOnStallingFileSystem, StartedInAFolderOfAHungMount_TheListsComeUpAndTheRootCanBeChosen) {
    mount({"readdir:/music", "getattr:/"});
    if (IsSkipped() || HasFatalFailure()) return;
    CurrentFolder inHung(fs_->path("music"));
    DirectoryListBox list;
    DriveComboBox drives;
    drives.bindTo(&list);
    EXPECT_EQ(list.entryPath(list.selectedIndex()), fs_->path("music")) << "its own entry shows at once";
    ASSERT_TRUE(runLoopUntil([&] { return !drives.busy(); }));
    // The mount point that did not answer is listed, and is the root of the folder list.
    EXPECT_GE(drives.findText(QString::fromStdString(fs_->root())), 0);
    EXPECT_EQ(drives.currentText(), QString::fromStdString(fs_->root()));
    EXPECT_GE(drives.findText("/"), 0);
    EXPECT_EQ(list.entryPath(0), fs_->root());
    EXPECT_TRUE(handlesEvents());
    ASSERT_TRUE(runLoopUntil([&] { return !list.waitingFor().empty(); }));
    EXPECT_EQ(list.waitingFor(), fs_->path("music"));

    QSignalSpy changed(&list, &DirectoryListBox::changed);
    list.openEntry(0);
    ASSERT_TRUE(settle(list));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(list.currentFolder(), fs_->root());
    EXPECT_EQ(CurrentFolder::now(), fs_->root());
    EXPECT_EQ(paths(list), (std::vector<std::string>{fs_->root(), fs_->path("music")}));
    EXPECT_EQ(list.waitingFor(), "");
}

}  // namespace
}  // namespace quillfen::platform
