#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "WindowFixture.h"
#include "platform/DirectoryListBox.h"

namespace quillfen::testing {
namespace {

constexpr std::chrono::nanoseconds kLongestFreeze = std::chrono::milliseconds(250);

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

TEST_F(ScanWindow, AMalformedTreeIsScannedToTheEndListingExactlyItsTracksWhileTheWindowAnswers) {
    std::set<std::string> expected;
    const auto track = [&](const std::string& relative) {
        std::ofstream(path(relative));
        expected.insert(path(relative));
    };
    // Names that are awkward in text: control characters, backslashes, bytes that are no UTF-8.
    const std::string awkward[] = {"new\nline.mp3",   "tab\there.wav", "back\\slash.mp3",
                                   "bad\xff\xfe.MP3", "=equals=.wav",  std::string(251, 'n') + ".mp3"};
    for (const std::string& name : awkward) track(name);
    // A folder with 255-byte name, one 1,000 levels deep, and a crowded one.
    const std::string longFolder(255, 'f');
    std::filesystem::create_directories(path(longFolder));
    track(longFolder + "/inside.wav");
    std::string deep = "deep";
    for (int level = 1; level < 1000; ++level) deep += "/d";
    std::filesystem::create_directories(path(deep));
    track(deep + "/bottom.mp3");
    std::filesystem::create_directories(path("crowded"));
    for (int i = 0; i < 100'000; ++i) {
        const std::string name = "crowded/" + std::to_string(i) + (i % 10 == 0 ? ".mp3" : ".txt");
        if (i % 10 == 0)
            track(name);
        else
            std::ofstream(path(name));
    }
    // Links: one dangling and not a track name, one that leads back up (a cycle), one to a real folder.
    std::filesystem::create_symlink(path("nowhere"), path("dangling"));
    std::filesystem::create_directories(path("loop"));
    std::filesystem::create_directory_symlink(root_, path("loop/back"));
    std::filesystem::create_directory_symlink(path(longFolder), path("alias"));
    expected.insert(path("alias/inside.wav"));

    form = std::make_unique<TForm_player>(*engine, dialogs);
    form->Timer1->stop();
    // The longest stretch without an event turn, from the scan's start to its end.
    QElapsedTimer clock;
    qint64 lastTurn = 0;
    qint64 longestWithoutTurn = 0;
    int answered = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestWithoutTurn = std::max(longestWithoutTurn, now - lastTurn);
        lastTurn = now;
        ++answered;
    });
    probe.start(0);
    clock.start();
    ASSERT_TRUE(form->FormCreate());
    const qint64 scan = clock.nsecsElapsed();
    longestWithoutTurn = std::max(longestWithoutTurn, scan - lastTurn);
    probe.stop();

    std::set<std::string> listed;
    for (int i = 0; i < form->entryCount(); ++i) listed.insert(form->EntryPath(i));
    EXPECT_EQ(static_cast<std::size_t>(form->entryCount()), listed.size()) << "an entry listed twice";
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Found: %1 tracks.  ").arg(expected.size()));
    EXPECT_GT(answered, 0) << "no event was processed during the scan";
    // A frozen window is one a user notices; the scan yields every few milliseconds, so this holds with
    // a wide margin even on a loaded machine, and fails only when a stretch of the walk stops yielding.
    // The second bound holds on a machine of any speed: a walk that stops yielding for half its length
    // fails it (about 8 ms of a 105 ms scan were measured).
    EXPECT_LT(longestWithoutTurn, kLongestFreeze.count())
        << "longest " << longestWithoutTurn / 1'000'000 << " ms of a " << scan / 1'000'000 << " ms scan";
    EXPECT_LT(longestWithoutTurn, scan / 2)
        << "longest " << longestWithoutTurn / 1'000'000 << " ms of a " << scan / 1'000'000 << " ms scan";
}

TEST_F(ScanWindow, AFolderRemovedWhileItIsScannedEndsTheScanCleanly) {
    makeTree("big", 400, 50);
    form = std::make_unique<TForm_player>(*engine, dialogs);
    form->Timer1->stop();
    QTimer::singleShot(0, form.get(), [this] { std::filesystem::remove_all(path("big")); });
    ASSERT_TRUE(form->FormCreate());
    EXPECT_LT(form->entryCount(), 400 * 50);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Found: %1 tracks.  ").arg(form->entryCount()));
    for (int i = 0; i < form->entryCount(); ++i) EXPECT_TRUE(form->EntryPath(i).starts_with(path("big/d")));
}

}  // namespace
}  // namespace quillfen::testing
