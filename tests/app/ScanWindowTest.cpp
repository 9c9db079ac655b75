#include <fcntl.h>
#include <unistd.h>

#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "ThreadTime.h"
#include "WavFile.h"
#include "WindowFixture.h"
#include "platform/DirectoryListBox.h"
#include "tracklist/TrackScan.h"

namespace quillfen::testing {
namespace {

// Of the window thread's own CPU time: what the scan does between two event turns, whatever the load.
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
    std::vector<std::string> entries() const {
        std::vector<std::string> paths;
        for (int i = 0; i < form->entryCount(); ++i) paths.push_back(form->EntryPath(i));
        return paths;
    }
    // The list as one walk per mask gives it.
    static std::vector<std::string> walkPerMask(const std::string& folder) {
        struct Collect : tracklist::TrackScanSink {
            std::vector<std::string> paths;
            void found(std::string_view dir, std::string_view name, std::size_t) override {
                paths.push_back(std::string(dir).append(name));
            }
            bool yield() override { return true; }
        } sink;
        tracklist::TrackScan scan(sink);
        for (const char* mask : {"*.mp3", "*.Wav"}) EXPECT_TRUE(scan.scanFolder(folder, mask));
        return sink.paths;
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
    ASSERT_TRUE(enterFolder(*form->DirectoryListBox1, path("big")));
    QTimer::singleShot(0, form.get(), [this] {
        ASSERT_TRUE(enterFolder(*form->DirectoryListBox1, root_));
        form->DirectoryListBox1->openEntry(entryOf(path("small")));
        ASSERT_TRUE(settle(*form->DirectoryListBox1));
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
    // The same folder twice: listed under whichever path the walk meets first.
    std::filesystem::create_directory_symlink(path(longFolder), path("alias"));

    form = std::make_unique<TForm_player>(*engine, dialogs);
    form->Timer1->stop();
    // The longest stretch without an event turn, from the scan's start to its end, in the window thread's
    // own CPU time: a loaded machine stretches the wall time between turns, not the work done in between.
    const std::int64_t begin = ThreadTime::now().cpu;
    std::int64_t lastTurn = begin;
    std::int64_t longestWithoutTurn = 0;
    int answered = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const std::int64_t now = ThreadTime::now().cpu;
        longestWithoutTurn = std::max(longestWithoutTurn, now - lastTurn);
        lastTurn = now;
        ++answered;
    });
    probe.start(0);
    ASSERT_TRUE(form->FormCreate());
    const std::int64_t end = ThreadTime::now().cpu;
    const std::int64_t scan = end - begin;
    longestWithoutTurn = std::max(longestWithoutTurn, end - lastTurn);
    probe.stop();

    const std::vector<std::string> listed = entries();
    EXPECT_EQ(listed, walkPerMask(root_)) << "one walk must list what a walk per mask does";
    std::set<std::string> unique(listed.begin(), listed.end());
    EXPECT_EQ(listed.size(), unique.size()) << "an entry listed twice";
    const bool viaAlias = unique.erase(path("alias/inside.wav")) == 1;
    if (viaAlias) unique.insert(path(longFolder + "/inside.wav"));
    EXPECT_EQ(unique, expected);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Found: %1 tracks.  ").arg(expected.size()));
    EXPECT_GT(answered, 0) << "no event was processed during the scan";
    // A frozen window is one a user notices; the scan yields every few milliseconds of CPU, so this holds
    // with a wide margin under the sanitizers too, and fails only when a stretch of the walk stops
    // yielding. The second bound holds on a machine of any speed: a walk that stops yielding for half its
    // length fails it (about 8 ms of a 105 ms scan were measured).
    EXPECT_LT(longestWithoutTurn, kLongestFreeze.count())
        << "longest " << longestWithoutTurn / 1'000'000 << " ms of CPU of a " << scan / 1'000'000
        << " ms scan";
    EXPECT_LT(longestWithoutTurn, scan / 2) << "longest " << longestWithoutTurn / 1'000'000
                                            << " ms of CPU of a " << scan / 1'000'000 << " ms scan";
}

TEST_F(ScanWindow, AFolderRemovedWhileItIsScannedEndsTheScanCleanly) {
    makeTree("big", 400, 50);
    form = std::make_unique<TForm_player>(*engine, dialogs);
    form->Timer1->stop();
    // The walk runs on its own thread: the removal may come before its end or after it (the FUSE window
    // tests hold a walk to remove a folder under it for certain).
    QTimer::singleShot(0, form.get(), [this] { std::filesystem::remove_all(path("big")); });
    ASSERT_TRUE(form->FormCreate());
    EXPECT_LE(form->entryCount(), 400 * 50);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Found: %1 tracks.  ").arg(form->entryCount()));
    for (int i = 0; i < form->entryCount(); ++i) EXPECT_TRUE(form->EntryPath(i).starts_with(path("big/d")));
}

// As the program starts: the window first, then FormCreate with its scan.
TEST_F(ScanWindow, TheWindowShowsThePathDuringTheFirstScanAndAFolderClickedMeanwhileIsNotMixedIn) {
    makeTree("big", 400, 50);
    std::filesystem::create_directories(path("small"));
    for (const char* name : {"x.mp3", "y.wav", "z.wav"}) std::ofstream(path(std::string("small/") + name));
    for (int i = 0; i < 50; ++i) std::ofstream(path("big/d7/w" + std::to_string(i) + ".wav"));
    form = std::make_unique<TForm_player>(*engine, dialogs);
    form->Timer1->stop();
    form->showAtDesignGeometry();
    bool visible = false;
    QString statusMeanwhile;
    int entriesMeanwhile = -1;
    QTimer::singleShot(0, form.get(), [&] {
        visible = form->isVisible();
        statusMeanwhile = form->Edit1->text();
        entriesMeanwhile = form->entryCount();
        // One click on another folder: it is selected, not opened.
        auto* folders = form->DirectoryListBox1;
        ASSERT_TRUE(settle(*folders));
        const QRect entry = folders->visualItemRect(folders->item(entryOf(path("small"))));
        QTest::mouseClick(folders->viewport(), Qt::LeftButton, {}, entry.center());
    });
    ASSERT_TRUE(form->FormCreate());
    EXPECT_TRUE(visible);
    EXPECT_EQ(statusMeanwhile, QString::fromStdString(root_));
    EXPECT_LT(entriesMeanwhile, 400 * 50);
    EXPECT_EQ(form->DirectoryListBox1->entryPath(form->DirectoryListBox1->selectedIndex()), path("small"));
    EXPECT_EQ(entries(), walkPerMask(root_));
    EXPECT_EQ(form->entryCount(), 400 * 50 + 53);
}

// Started beside links to kernel file systems and a link bomb of 2^19 paths to one track.
TEST_F(ScanWindow, LinksToProcAndALinkBombEndTheScanWithEachRealTrackOnce) {
    std::ofstream(path("real.mp3"));
    std::filesystem::create_directory_symlink("/proc", path("proc"));
    std::filesystem::create_directory_symlink("/sys/class", path("class"));
    std::filesystem::create_directories(path("bomb/f19"));
    for (int i = 1; i < 19; ++i) {
        const std::string folder = path("bomb/f" + std::to_string(i));
        std::filesystem::create_directories(folder);
        for (const char* link : {"/a", "/b"})
            std::filesystem::create_directory_symlink("../f" + std::to_string(i + 1), folder + link);
    }
    std::ofstream(path("bomb/f19/bottom.wav"));
    start();
    EXPECT_EQ(form->entryCount(), 2);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Found: 2 tracks.  "));
    EXPECT_EQ(form->EntryPath(0), path("real.mp3"));
    EXPECT_TRUE(form->EntryPath(1).ends_with("/bottom.wav"));
}

// A track at the end of 250 nested folders: its path passes the system's 4,096-byte limit.
TEST_F(ScanWindow, ATrackWhosePathIsLongerThanThePathLimitPlays) {
    constexpr std::int16_t kFirst = 1234;
    ASSERT_TRUE(writeWav(path("made.wav"), 8000, 1, countingSamples(800, kFirst)));
    const std::string level(19, 'n');
    std::string deep = root_;
    int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (deep.size() < 5000) {
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        deep += "/" + level;
    }
    ASSERT_EQ(::renameat(AT_FDCWD, path("made.wav").c_str(), fd, "deep.wav"), 0);
    ::close(fd);
    const std::string track = deep + "/deep.wav";
    ASSERT_GT(track.size(), 5000u);

    // No event runs before the checks: the folder watch's own walk, which reports once events run, does
    // not yet keep a track beyond the path limit.
    start(/*settleLists=*/false);
    ASSERT_EQ(form->entryCount(), 1);
    ASSERT_EQ(form->EntryPath(0), track);
    doubleClick(0);
    EXPECT_TRUE(dialogs.takeMessages().isEmpty());
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_EQ(nextSample(), kFirst);
}

}  // namespace
}  // namespace quillfen::testing
