/*
 * Drives a real DirectoryListBox over a temporary folder tree with mouse, keyboard and direct
 * calls, and compares its rows, its selection and the process's current folder with what the tree
 * holds. The fixture builds the tree, gives the list a made-up mount table and enters "music", so
 * each test starts from the same five rows. Opening a folder is answered later through the event
 * loop, so the tests call settle() or enterFolder() before they look at the result. Signal spies
 * tell a successful open (changed) from a refused one (openFailed).
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QSignalSpy>
#include <QTest>

#include "EventLoop.h"
#include "FolderList.h"
#include "TempTree.h"
#include "platform/DirectoryListBox.h"

namespace quillfen::platform {
namespace {

using quillfen::testing::CurrentFolder;
using quillfen::testing::enterFolder;
using quillfen::testing::settle;
using quillfen::testing::TempTree;

// Collects the path behind each row from top to bottom, so one comparison covers content, order
// and count. texts() does the same for what the user sees, which can differ from the path's bytes.
std::vector<std::string> paths(const DirectoryListBox& list) {
    std::vector<std::string> all;
    for (int i = 0; i < list.count(); ++i) all.push_back(list.entryPath(i));
    return all;
}

QStringList texts(const DirectoryListBox& list) {
    QStringList all;
    for (int i = 0; i < list.count(); ++i) all << list.item(i)->text();
    return all;
}

// A tree under a fake mount point (the temp folder itself), so the entries do not depend on where the
// temp folder lies.
class DirectoryListBoxTest : public ::testing::Test {
  protected:
    // The order matters: the folders must exist before the list reads them, and the mount table
    // must be in place before "music" is entered. The hidden folder and the text file are there to
    // be left out of the rows. The widget is shown and exposed last, because clicks need rows with
    // a position on screen.
    void SetUp() override {
        ASSERT_TRUE(tree_.valid());
        tree_.folder("music/Beta");
        tree_.folder("music/alpha/deep");
        tree_.folder("music/Gamma");
        tree_.folder("music/.hidden");
        tree_.file("music/notes.txt");
        // Both mount points contain "music". The deeper one wins, so the first row is the temp
        // folder and not "/".
        list_.setMountPoints({{"/", "ext4"}, {tree_.root(), "ext4"}});
        ASSERT_TRUE(enterFolder(list_, tree_.path("music")));
        list_.resize(300, 400);
        list_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list_, testing::kHangMs));
    }

    // Finds a row by its full path, because row numbers shift with the folder shown. Gives -1 when
    // no row has that path.
    int row(const std::string& path) const {
        for (int i = 0; i < list_.count(); ++i)
            if (list_.entryPath(i) == path) return i;
        return -1;
    }
    // The point is in viewport coordinates, so clicks that use it must go to list_.viewport() and
    // not to the list itself.
    QPoint centreOf(int row) const { return list_.visualItemRect(list_.item(row)).center(); }
    // As the user does it: the first click of a double-click selects.
    void doubleClick(int row) {
        QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, centreOf(row));
        QTest::mouseDClick(list_.viewport(), Qt::LeftButton, {}, centreOf(row));
        ASSERT_TRUE(settle(list_));
    }

    // Members are destroyed in reverse order: the list goes first, then cwd_, and the tree last,
    // so the folders outlive the objects that work in them.
    TempTree tree_;
    CurrentFolder cwd_;  // the list changes it
    DirectoryListBox list_;
};

TEST_F(DirectoryListBoxTest, EntriesAreRootLevelsThenVisibleSubfoldersInCaseInsensitiveOrder) {
    // Sorting by bytes would put "Beta" and "Gamma" before "alpha", since capitals have lower
    // codes; the expected order ignores case. Two level rows come first, the temp root and
    // "music", which is why the selected index is 1.
    EXPECT_EQ(paths(list_),
              (std::vector<std::string>{tree_.root(), tree_.path("music"), tree_.path("music/alpha"),
                                        tree_.path("music/Beta"), tree_.path("music/Gamma")}));
    EXPECT_EQ(texts(list_),
              (QStringList{QString::fromStdString(tree_.root()), "music", "alpha", "Beta", "Gamma"}));
    EXPECT_EQ(list_.selectedIndex(), 1);
    EXPECT_EQ(list_.currentFolder(), tree_.path("music"));
    EXPECT_EQ(CurrentFolder::now(), tree_.path("music"));
    // An index just outside either end gives an empty path instead of reading past the rows.
    EXPECT_EQ(list_.entryPath(-1), "");
    EXPECT_EQ(list_.entryPath(list_.count()), "");
}

TEST_F(DirectoryListBoxTest, OnTheRootFileSystemTheRootIsSlashAndEveryLevelHasAnEntry) {
    // No wait follows: the rows must match the new table as soon as this call returns.
    list_.setMountPoints({{"/", "ext4"}});
    ASSERT_GE(list_.count(), 2);
    EXPECT_EQ(list_.entryPath(0), "/");
    EXPECT_EQ(list_.item(0)->text(), "/");
    const int current = list_.selectedIndex();
    EXPECT_EQ(list_.entryPath(current), tree_.path("music"));
    EXPECT_EQ(list_.entryPath(current - 1), tree_.root());
    EXPECT_EQ(list_.entryPath(current + 1), tree_.path("music/alpha"));
    for (int i = 1; i <= current; ++i) {  // each level is its parent's path plus one name, no '/' at the end
        // The root is the one parent that ends in a slash, so it is replaced by nothing before
        // joining: "/" and "tmp" must give "/tmp", not "//tmp".
        const std::string parent = list_.entryPath(i - 1) == "/" ? "" : list_.entryPath(i - 1);
        EXPECT_EQ(list_.entryPath(i), parent + "/" + list_.item(i)->text().toStdString());
    }

    ASSERT_TRUE(enterFolder(list_, "/"));
    EXPECT_EQ(list_.entryPath(0), "/");
    EXPECT_EQ(list_.selectedIndex(), 0);
    // The last slash is also the first character, so the path has one level. A missing row would
    // give an empty path and fail here too.
    EXPECT_EQ(list_.entryPath(1).rfind('/'), 0u);  // subfolders of "/" are "/name"
}

TEST_F(DirectoryListBoxTest, StartingAtAMountPointSelectsItsRootEntry) {
    ASSERT_TRUE(enterFolder(list_, tree_.root()));
    EXPECT_EQ(list_.selectedIndex(), 0);
    EXPECT_EQ(list_.entryPath(0), tree_.root());
    EXPECT_EQ(list_.entryPath(1), tree_.path("music"));
}

TEST_F(DirectoryListBoxTest, DoubleClickOnASubfolderEntersItAndRaisesChangedOnceWithItSelected) {
    std::vector<std::string> selectedInside;
    // The path is recorded while the signal is being raised, so the new folder must already be
    // selected by then. The length of the vector also counts the signals.
    QObject::connect(&list_, &DirectoryListBox::changed,
                     [&] { selectedInside.push_back(list_.entryPath(list_.selectedIndex())); });
    doubleClick(row(tree_.path("music/alpha")));

    EXPECT_EQ(selectedInside, std::vector<std::string>{tree_.path("music/alpha")});
    EXPECT_EQ(list_.currentFolder(), tree_.path("music/alpha"));
    EXPECT_EQ(CurrentFolder::now(), tree_.path("music/alpha"));
    EXPECT_EQ(paths(list_),
              (std::vector<std::string>{tree_.root(), tree_.path("music"), tree_.path("music/alpha"),
                                        tree_.path("music/alpha/deep")}));

    // Back up one level through a level entry.
    selectedInside.clear();
    // Row 0 is the temp root, two levels above "alpha".
    doubleClick(0);
    EXPECT_EQ(selectedInside, std::vector<std::string>{tree_.root()});
    EXPECT_EQ(list_.selectedIndex(), 0);
}

TEST_F(DirectoryListBoxTest, DoubleClickOnTheCurrentFolderDoesNotRescan) {
    tree_.folder("music/Delta");  // appears only if the folder is read again
    QSignalSpy changed(&list_, &DirectoryListBox::changed);
    const auto before = paths(list_);
    // Two routes lead to the folder already open: a double-click on the selected row, and a direct
    // call for row 1, which is "music" as well. Neither may raise changed.
    doubleClick(list_.selectedIndex());
    list_.openEntry(1);
    ASSERT_TRUE(settle(list_));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(paths(list_), before);
}

TEST_F(DirectoryListBoxTest, EnterOpensTheSelectedEntry) {
    // Qt reports the main key and the keypad key as different codes, so both are tried. Each pass
    // goes back to "music" first and creates its spy afterwards, so the count covers the key press
    // alone.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        ASSERT_TRUE(enterFolder(list_, tree_.path("music")));
        QSignalSpy changed(&list_, &DirectoryListBox::changed);
        list_.setCurrentRow(row(tree_.path("music/Gamma")));
        QTest::keyClick(&list_, key);
        ASSERT_TRUE(settle(list_));
        EXPECT_EQ(changed.count(), 1) << key;
        EXPECT_EQ(list_.currentFolder(), tree_.path("music/Gamma")) << key;
    }
}

TEST_F(DirectoryListBoxTest, ClicksArrowKeysAndTypingOnlyMoveTheSelection) {
    QSignalSpy changed(&list_, &DirectoryListBox::changed);
    QTest::mouseClick(list_.viewport(), Qt::LeftButton, {}, centreOf(row(tree_.path("music/Beta"))));
    EXPECT_EQ(list_.entryPath(list_.selectedIndex()), tree_.path("music/Beta"));
    QTest::keyClick(&list_, Qt::Key_Down);
    EXPECT_EQ(list_.entryPath(list_.selectedIndex()), tree_.path("music/Gamma"));
    // Letters typed quickly are gathered into one search, so the selection moves from "Gamma" to
    // "alpha".
    QTest::keyClicks(&list_, "al");
    EXPECT_EQ(list_.entryPath(list_.selectedIndex()), tree_.path("music/alpha"));

    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(list_.currentFolder(), tree_.path("music"));
    EXPECT_EQ(CurrentFolder::now(), tree_.path("music"));
    EXPECT_EQ(list_.count(), 5);
}

TEST_F(DirectoryListBoxTest, FolderRemovedAfterListingReportsTheSystemMessageAndChangesNothing) {
    // The row is looked up before the removal and stays valid after it, because the list does not
    // read the folder again on its own.
    const int gamma = row(tree_.path("music/Gamma"));
    ASSERT_EQ(::rmdir(tree_.path("music/Gamma").c_str()), 0);
    QSignalSpy changed(&list_, &DirectoryListBox::changed);
    QSignalSpy failed(&list_, &DirectoryListBox::openFailed);
    const auto before = paths(list_);

    doubleClick(gamma);

    ASSERT_EQ(failed.count(), 1);
    // This is the first argument of the first signal, the system's own text for the error.
    EXPECT_EQ(failed[0][0].toString(), "No such file or directory");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(paths(list_), before);
    EXPECT_EQ(list_.currentFolder(), tree_.path("music"));
    EXPECT_EQ(CurrentFolder::now(), tree_.path("music"));

    // A second attempt by path instead of by row must fail as well and leave the folder and rows
    // as they were.
    EXPECT_FALSE(enterFolder(list_, tree_.path("music/Gamma")));
    EXPECT_EQ(list_.currentFolder(), tree_.path("music"));
    EXPECT_EQ(paths(list_), before);
}

TEST_F(DirectoryListBoxTest, FolderWithoutSearchPermissionReportsPermissionDenied) {
    // Permission bits do not stop root, so the open would succeed and there would be no error to
    // check.
    if (::geteuid() == 0) GTEST_SKIP() << "root enters any folder";
    ASSERT_EQ(::chmod(tree_.path("music/Beta").c_str(), 0), 0);
    QSignalSpy failed(&list_, &DirectoryListBox::openFailed);
    list_.openEntry(row(tree_.path("music/Beta")));
    // The answer must arrive before the mode is restored, or the open could find the folder
    // accessible again. The restore comes before the checks on the result, so a failure there does
    // not leave a locked folder behind.
    ASSERT_TRUE(settle(list_));
    ::chmod(tree_.path("music/Beta").c_str(), 0755);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed[0][0].toString(), "Permission denied");
    EXPECT_EQ(list_.currentFolder(), tree_.path("music"));
}

TEST_F(DirectoryListBoxTest, InvalidUtf8NameShowsReplacementCharacterButKeepsItsBytes) {
    // The bytes 0xFF and 0xFE cannot occur in UTF-8, so the shown text loses them. The path must
    // therefore come from the stored bytes: one rebuilt from the text would name a folder that
    // does not exist.
    const std::string name = "bad\xff\xfe name";
    tree_.folder("music/" + name);
    ASSERT_TRUE(enterFolder(list_, tree_.path("music")));
    const int bad = row(tree_.path("music/" + name));
    ASSERT_GE(bad, 0);
    EXPECT_TRUE(list_.item(bad)->text().contains(QChar::ReplacementCharacter));
    EXPECT_TRUE(list_.item(bad)->text().endsWith(" name"));

    QSignalSpy changed(&list_, &DirectoryListBox::changed);
    list_.openEntry(bad);
    ASSERT_TRUE(settle(list_));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(list_.currentFolder(), tree_.path("music/" + name));
    EXPECT_EQ(list_.entryPath(list_.selectedIndex()), tree_.path("music/" + name));
}

TEST_F(DirectoryListBoxTest, ItemHeightIsTheFontsTextHeightButAtLeastSixteen) {
    for (const int points : {4, 8, 14, 30}) {
        QFont font = list_.font();
        font.setPointSize(points);
        list_.setFont(font);
        // The tiny sizes exercise the floor of 16 pixels and the large ones the font's own height.
        // The next checks compare both the reported height and the height of a row as laid out.
        const int expected = std::max(QFontMetrics(font).height(), 16);
        EXPECT_EQ(list_.itemHeight(), expected) << points;
        EXPECT_EQ(list_.visualItemRect(list_.item(2)).height(), expected) << points;
    }
}

}  // namespace
}  // namespace quillfen::platform
