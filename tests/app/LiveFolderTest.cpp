// The window's lists follow the disk while it runs: the track list is a fresh refresh's once the tree is
// quiet, the user's selection and what plays are kept, and the status line's count stays true.
#include <QLineEdit>
#include <QScrollBar>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TreeChanges.h"
#include "WavFile.h"
#include "WindowFixture.h"
#include "platform/DirectoryListBox.h"
#include "platform/Files.h"
#include "tracklist/FolderWatch.h"

namespace quillfen::testing {
namespace {

constexpr int kHangMs = 30'000;  // catches hangs only
constexpr int kRate = 8000;
constexpr std::size_t kFrames = 8000;  // one second
constexpr std::size_t kTickFrames = 240;

QString countText(std::size_t n) { return QStringLiteral("Found: %1 tracks.  ").arg(n); }

class LiveFolder : public WindowFixture {
  protected:
    std::vector<std::string> shown() const {
        std::vector<std::string> rows;
        for (int i = 0; i < form->entryCount(); ++i) rows.push_back(form->EntryPath(i));
        return rows;
    }
    // Event-loop turns until the list is what a refresh would give now.
    bool catchesUp() {
        const auto fresh = freshList(root_);
        return runLoopUntil([&] { return shown() == fresh; }, kHangMs);
    }
    int rowOf(const std::string& fullPath) const {
        const auto rows = shown();
        const auto at = std::find(rows.begin(), rows.end(), fullPath);
        return at == rows.end() ? -1 : static_cast<int>(at - rows.begin());
    }
    // Plays `frames` and runs one tick, keeping what was heard.
    void play(std::size_t frames) {
        device->advance(frames);
        const auto samples = device->takeHeard();
        heard_.insert(heard_.end(), samples.begin(), samples.end());
        tick();
    }
    std::string title() const { return form->windowTitle().toStdString(); }

    std::vector<std::int16_t> heard_;
};

TEST_F(LiveFolder, RandomChanges_TheListIsAFreshRefreshs_TheSelectionKeepsItsEntryOrMovesBeforeItsFollower) {
    tree_.file("a.mp3");
    tree_.folder("sub/deeper");
    tree_.file("sub/b.wav");
    tree_.file("sub/deeper/c.mp3");
    tree_.file("sub/deeper/d.mp3");
    start();
    TempTree outside;
    Changes changes(tree_, outside, 7);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        // The first rounds with the count in the status line, the others with a chosen track's path.
        const bool choose = round >= 10;
        const auto before = shown();
        if (choose && !before.empty()) click(round % static_cast<int>(before.size()));
        const int selected = form->itemIndex();
        const QString status = form->Edit1->text();
        for (int i = 0; i < 1 + round % 3; ++i) changes.one();
        ASSERT_TRUE(catchesUp());
        const auto after = shown();
        EXPECT_EQ(form->Edit1->text(), choose ? status : countText(after.size()));
        if (selected < 0) continue;
        if (const int kept = rowOf(before[static_cast<std::size_t>(selected)]); kept >= 0) {
            EXPECT_EQ(form->itemIndex(), kept);
            continue;
        }
        int expected = static_cast<int>(after.size()) - 1;
        for (std::size_t later = static_cast<std::size_t>(selected) + 1; later < before.size(); ++later) {
            if (const int follower = rowOf(before[later]); follower >= 0) {
                expected = follower - 1;
                break;
            }
        }
        EXPECT_EQ(form->itemIndex(), expected);
    }
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(LiveFolder, WhilePlaying_InsertionsKeepThePreparedTrack_ItsChangeRedoesIt_ADeletedTrackPlaysOut) {
    for (const char* name : {"w1.wav", "w2.wav", "w3.wav", "w4.wav"})
        ASSERT_TRUE(writeWav(path(name), kRate, 1, countingSamples(kFrames, 0)));
    start();
    ASSERT_EQ(form->entryCount(), 4);
    const std::vector<std::string> order = shown();  // the file system's order
    doubleClick(0);
    ASSERT_EQ(state(), PlayState::Playing);
    play(kTickFrames);  // a one-second track: the next is prepared at the first tick
    ASSERT_TRUE(form->playback().gapless().prepared());

    // An MP3 elsewhere comes before every WAV: the rows move, the selection and the prepared track stay.
    tree_.folder("new");
    tree_.file("new/x.mp3");
    ASSERT_TRUE(catchesUp());
    EXPECT_EQ(form->itemIndex(), 1);
    play(kTickFrames);
    EXPECT_TRUE(form->playback().gapless().prepared());
    EXPECT_EQ(form->Edit1->text().toStdString(), order[0]) << "the status line shows the chosen track";

    // The entry after the selection goes: the one after it is prepared instead and follows.
    std::filesystem::remove(order[1]);
    ASSERT_TRUE(catchesUp());
    play(kTickFrames);
    ASSERT_TRUE(form->playback().gapless().prepared());
    while (form->itemIndex() == rowOf(order[0])) play(kTickFrames);
    EXPECT_EQ(title(), platform::fileNamePart(order[2]));
    EXPECT_EQ(form->EntryPath(form->itemIndex()), order[2]);

    // The playing file itself is deleted: it plays to its end, and the advance plays what followed it.
    std::filesystem::remove(order[2]);
    ASSERT_TRUE(catchesUp());
    EXPECT_EQ(form->EntryPath(form->itemIndex() + 1), order[3]);
    heard_.clear();
    const StreamHandle playing = form->playback().stream();
    while (form->playback().stream() == playing && state() == PlayState::Playing) play(kTickFrames);
    EXPECT_GE(heard_.size(), kFrames - kTickFrames) << "the deleted track was heard to its end";
    EXPECT_EQ(title(), platform::fileNamePart(order[3]));
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(LiveFolder, TheFolderListShowsNewAndRemovedSubfolders_TheCurrentFolderGoneEmptiesTheList) {
    tree_.folder("music/one");
    tree_.file("music/one/t.mp3");
    std::optional<CurrentFolder> inMusic;
    inMusic.emplace(path("music"));
    start();
    const auto folders = [&] {
        std::vector<std::string> paths;
        for (int i = 0; i < form->DirectoryListBox1->count(); ++i)
            paths.push_back(form->DirectoryListBox1->entryPath(i));
        return paths;
    };
    const auto lists = [&](const std::string& folder) {
        const auto all = folders();
        return std::find(all.begin(), all.end(), folder) != all.end();
    };
    ASSERT_TRUE(lists(path("music/one")));
    tree_.folder("music/two");
    ASSERT_TRUE(runLoopUntil([&] { return lists(path("music/two")); }, kHangMs));
    std::filesystem::remove_all(path("music/one"));
    ASSERT_TRUE(runLoopUntil([&] { return !lists(path("music/one")); }, kHangMs));
    EXPECT_TRUE(catchesUp());

    ASSERT_TRUE(writeWav(path("music/two/u.wav"), kRate, 1, countingSamples(kFrames * 5, 0)));
    ASSERT_TRUE(catchesUp());
    doubleClick(0);
    std::filesystem::remove_all(path("music"));
    ASSERT_TRUE(runLoopUntil([&] { return form->entryCount() == 0; }, kHangMs));
    ASSERT_TRUE(settle(*form->DirectoryListBox1));
    EXPECT_EQ(form->Edit1->text().toStdString(), path("music/two/u.wav")) << "the status line is not touched";
    EXPECT_EQ(state(), PlayState::Playing);
    // The vanished folder's own entry stays, so the user sees where they were; no subfolders are shown.
    EXPECT_EQ(form->DirectoryListBox1->currentFolder(), path("music"));
    EXPECT_FALSE(lists(path("music/two")));
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

}  // namespace
}  // namespace quillfen::testing
