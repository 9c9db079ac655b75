/*
 * Ties a DriveComboBox to a DirectoryListBox and checks that they follow each other: choosing a
 * drive opens a folder in the list, and entering a folder selects its drive. The drives come from
 * a mount table that is an ordinary file in the temp tree, so a test mounts or unmounts something
 * by rewriting the file and calling reread(). bind() must come first in each test, since it
 * connects the two widgets and waits for the first reading. Reading the table and opening folders
 * both finish later, so the helpers wait for both.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>

#include "EventLoop.h"
#include "FolderList.h"
#include "TempTree.h"
#include "platform/DirectoryListBox.h"
#include "platform/DriveComboBox.h"

namespace quillfen::platform {
namespace {

using quillfen::testing::CurrentFolder;
using quillfen::testing::enterFolder;
using quillfen::testing::runLoopUntil;
using quillfen::testing::settle;
using quillfen::testing::TempTree;

// Two file systems inside a temp tree: the real root, and "my disk" inside the temp folder listed as a
// mount point of its own (written as the table writes a space).
class DriveComboBoxTest : public ::testing::Test {
  protected:
    // "home/music" lies on the root's file system and "my disk" is a drive only because the table
    // says so. The list enters its first folder before bind(), so the picker has a current folder
    // to match when it reads the table.
    void SetUp() override {
        ASSERT_TRUE(tree_.valid());
        tree_.folder("home/music");
        tree_.folder("my disk/albums/rock");
        tree_.file("hosts");
        std::string escaped = tree_.path("my disk");
        // The table separates fields with spaces, so a space inside a path is written as a
        // backslash and the octal code 040: "my disk" becomes "my\040disk". Just the first space
        // is replaced, so the temp root's path must contain none.
        escaped.replace(escaped.find(' '), 1, "\\040");
        // Four lines, of which two should become drives: "/" and "my disk". The proc line and the
        // one mounted on the file "hosts" are there to be left out.
        tree_.file("mounts", "proc /proc proc rw 0 0\n/dev/vda / ext4 rw 0 0\n/dev/vdb " + escaped +
                                 " ext4 rw 0 0\n/dev/vda " + tree_.path("hosts") + " ext4 rw 0 0\n");
        ASSERT_TRUE(enterFolder(folders_, tree_.path("home/music")));
    }

    void bind() {
        drives_.bindTo(&folders_, tree_.path("mounts"));
        ASSERT_TRUE(readMounts());
    }
    bool readMounts() {
        // The picker is waited for first, because its new mount table can change the rows of the
        // folder list, which is then left to settle.
        return runLoopUntil([&] { return !drives_.busy(); }) && settle(folders_);
    }
    void reread() {
        drives_.rereadMounts();
        ASSERT_TRUE(readMounts());
    }
    // As the user does it: the keyboard moves the closed picker and activates the new entry.
    void choose(Qt::Key key) {
        QTest::keyClick(&drives_, key);
        ASSERT_TRUE(settle(folders_));
    }
    void open(const std::string& folder) {
        folders_.openFolder(folder);
        ASSERT_TRUE(settle(folders_));
    }

    // The picker is declared after the list it is bound to, so it is destroyed first and the list
    // is still there at that moment.
    TempTree tree_;
    CurrentFolder cwd_;  // the list changes it
    DirectoryListBox folders_;
    DriveComboBox drives_;
};

TEST_F(DriveComboBoxTest, ListsTheFolderMountPointsAndSelectsTheOneHoldingTheCurrentFolder) {
    bind();
    ASSERT_EQ(drives_.count(), 2);  // the file bound over a file is no drive
    EXPECT_EQ(drives_.itemText(0), "/");
    EXPECT_EQ(drives_.itemText(1), QString::fromStdString(tree_.path("my disk")));
    // The temp folder has no mount entry of its own here, so "home/music" belongs to "/".
    EXPECT_EQ(drives_.currentIndex(), 0);
    EXPECT_EQ(folders_.entryPath(0), "/");

    // This path lies below both "/" and "my disk"; the deeper mount point has to win.
    ASSERT_TRUE(enterFolder(folders_, tree_.path("my disk/albums")));
    EXPECT_EQ(drives_.currentIndex(), 1);
    EXPECT_EQ(folders_.entryPath(0), tree_.path("my disk"));  // the list's root is the drive's mount point
}

TEST_F(DriveComboBoxTest, AMountAndAnUnmountChangeTheEntries_TheCurrentFileSystemStaysSelected) {
    bind();
    ASSERT_TRUE(enterFolder(folders_, tree_.path("my disk/albums")));
    ASSERT_EQ(drives_.currentIndex(), 1);
    tree_.folder("stick");
    std::string escaped = tree_.path("my disk");
    escaped.replace(escaped.find(' '), 1, "\\040");
    // A stick mounted before "my disk" in the table, then "my disk" unmounted.
    tree_.file("mounts", "/dev/vda / ext4 rw 0 0\n/dev/sdb1 " + tree_.path("stick") +
                             " vfat rw 0 0\n/dev/vdb " + escaped + " ext4 rw 0 0\n");
    // "stick" now takes index 1 and pushes "my disk" to 2. The selection has to follow the mount
    // point; keeping the old index would show the wrong drive.
    reread();
    ASSERT_EQ(drives_.count(), 3);
    EXPECT_EQ(drives_.itemText(1), QString::fromStdString(tree_.path("stick")));
    EXPECT_EQ(drives_.currentIndex(), 2);
    tree_.file("mounts", "/dev/vda / ext4 rw 0 0\n/dev/sdb1 " + tree_.path("stick") + " vfat rw 0 0\n");
    reread();
    ASSERT_EQ(drives_.count(), 2);
    EXPECT_EQ(drives_.currentIndex(), 0) << "the current folder now lies on the root's file system";
    EXPECT_EQ(folders_.entryPath(0), "/");
}

TEST_F(DriveComboBoxTest, ChoosingADriveGoesToTheFolderLastUsedThereOrItsMountPoint) {
    bind();
    QSignalSpy changed(&folders_, &DirectoryListBox::changed);

    choose(Qt::Key_Down);  // never there yet: its mount point
    EXPECT_EQ(folders_.currentFolder(), tree_.path("my disk"));
    EXPECT_EQ(CurrentFolder::now(), tree_.path("my disk"));
    EXPECT_EQ(folders_.selectedIndex(), 0);
    EXPECT_EQ(changed.count(), 1);

    open(tree_.path("my disk/albums/rock"));
    EXPECT_EQ(drives_.currentIndex(), 1);

    // "home/music" was current before the picker was bound, yet it counts as the last folder used
    // on "/".
    choose(Qt::Key_Up);
    EXPECT_EQ(folders_.currentFolder(), tree_.path("home/music"));
    EXPECT_EQ(drives_.currentIndex(), 0);

    choose(Qt::Key_Down);
    EXPECT_EQ(folders_.currentFolder(), tree_.path("my disk/albums/rock"));
    // One signal per folder change: down to the mount point, the direct open of "rock", up to
    // "home/music" and down to "rock" again.
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(DriveComboBoxTest, EnteringAFolderOnAnotherDriveSelectsThatDriveWithoutChoosingIt) {
    bind();
    // QComboBox raises activated for a user's choice and not when code sets the index. That
    // difference keeps a selection that merely follows the list from opening a folder in turn.
    QSignalSpy activated(&drives_, &QComboBox::activated);
    QSignalSpy changed(&folders_, &DirectoryListBox::changed);
    open(tree_.path("my disk/albums"));
    EXPECT_EQ(drives_.currentIndex(), 1);
    EXPECT_EQ(activated.count(), 0);
    EXPECT_EQ(changed.count(), 1);  // only the list's own

    folders_.openEntry(0);  // the mount point's own entry: still the same drive
    ASSERT_TRUE(settle(folders_));
    EXPECT_EQ(drives_.currentIndex(), 1);
}

TEST_F(DriveComboBoxTest, RemovedLastFolderReportsTheErrorKeepsTheDriveAndIsForgotten) {
    bind();
    // The first open makes "rock" the last folder used on "my disk"; the second returns to "/", so
    // that the key press below has a drive to change to.
    open(tree_.path("my disk/albums/rock"));
    open(tree_.path("home"));
    ASSERT_EQ(::rmdir(tree_.path("my disk/albums/rock").c_str()), 0);
    QSignalSpy failed(&folders_, &DirectoryListBox::openFailed);
    QSignalSpy changed(&folders_, &DirectoryListBox::changed);

    choose(Qt::Key_Down);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toString(), "No such file or directory");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(folders_.currentFolder(), tree_.path("home"));
    // The key had already moved the picker to index 1, so the failed open must put it back to 0.
    // The second Down below depends on that.
    EXPECT_EQ(drives_.currentIndex(), 0);  // the picker still shows the current folder's drive

    // The failed folder has been forgotten, so this goes to the mount point, although "albums",
    // the parent of the removed folder, still exists.
    choose(Qt::Key_Down);
    EXPECT_EQ(folders_.currentFolder(), tree_.path("my disk"));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(DriveComboBoxTest, ItemHeightIsTheTextHeightButAtLeastElevenAndTheHeightFollowsIt) {
    bind();
    QFont font = drives_.font();
    font.setPointSize(8);
    drives_.setFont(font);
    EXPECT_EQ(drives_.height(), drives_.itemHeight() + 6);
    // Kept from the 8 point font to compare with the last pass of the loop, at 20 points, which
    // must end up taller.
    const int designHeight = drives_.height();
    for (const int points : {2, 8, 20}) {
        font.setPointSize(points);
        drives_.setFont(font);
        // At 2 points the text is lower than 11 pixels, so the floor applies and the whole picker
        // is 11 + 6 = 17 pixels high.
        EXPECT_EQ(drives_.itemHeight(), std::max(QFontMetrics(font).height(), 11)) << points;
        EXPECT_EQ(drives_.height(), drives_.itemHeight() + 6) << points;
        EXPECT_EQ(drives_.sizeHint().height(), drives_.height()) << points;
    }
    EXPECT_GT(drives_.height(), designHeight);
    // Rows in the drop-down list must have the same height as the entry in the closed picker.
    EXPECT_EQ(drives_.view()->sizeHintForRow(0), drives_.itemHeight());
}

}  // namespace
}  // namespace quillfen::platform
