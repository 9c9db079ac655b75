#include <QLineEdit>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <set>

#include "WindowFixture.h"
#include "platform/DirectoryListBox.h"

namespace quillfen::testing {
namespace {

// A tree large enough that its scan yields to the event loop several times.
class ScanWindow : public WindowFixture {
  protected:
    void makeTree(const std::string& top, int folders, int filesEach) {
        for (int d = 0; d < folders; ++d) {
            const std::string folder = path(top + "/d" + std::to_string(d));
            std::filesystem::create_directories(folder);
            for (int f = 0; f < filesEach; ++f) std::ofstream(folder + "/t" + std::to_string(f) + ".mp3");
        }
    }
    int entryOf(const std::string& folderPath) {
        for (int i = 0; i < form->DirectoryListBox1->count(); ++i)
            if (form->DirectoryListBox1->entryPath(i) == folderPath) return i;
        return -1;
    }
};

TEST_F(ScanWindow, ClosingTheWindowDuringTheFirstScanStopsIt) {
    makeTree("big", 400, 50);
    form = std::make_unique<TForm_player>(*engine, dialogs);
    QTimer::singleShot(0, form.get(), [this] { form->close(); });
    EXPECT_TRUE(form->FormCreate());
    EXPECT_TRUE(form->closed());
    EXPECT_LT(form->entryCount(), 400 * 50);
}

TEST_F(ScanWindow, AFolderChangeDuringAScanLeavesOnlyTheNewFolderListedOnce) {
    makeTree("big", 400, 50);
    std::filesystem::create_directories(path("small"));
    for (const char* name : {"x.mp3", "y.wav"}) std::ofstream(path(std::string("small/") + name));
    start();
    ASSERT_EQ(form->entryCount(), 400 * 50 + 2);

    // Rescan from the big folder and, from inside that scan, open the small one.
    ASSERT_TRUE(form->DirectoryListBox1->setCurrentFolder(path("big")));
    QTimer::singleShot(0, form.get(), [this] {
        ASSERT_TRUE(form->DirectoryListBox1->setCurrentFolder(root_));
        form->DirectoryListBox1->openEntry(entryOf(path("small")));
    });
    form->RefreshTrackList();

    std::set<std::string> listed;
    for (int i = 0; i < form->entryCount(); ++i) listed.insert(form->EntryPath(i));
    EXPECT_EQ(listed, (std::set<std::string>{path("small/x.mp3"), path("small/y.wav")}));
    EXPECT_EQ(form->entryCount(), 2);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Found: 2 tracks.  "));
}

}  // namespace
}  // namespace quillfen::testing
