/*
 * Runs whole refreshes over real scratch trees and checks the rows, their order and the status
 * texts they leave. A scripted host stands in for the window: it supplies the folder, records each
 * status, and its event turns call back into the test, which is where a test cancels, starts a
 * nested run or looks at a half-built list. Everything a handler does therefore happens with the
 * outer run() still on the stack. Where the right order depends on the folder walk itself, the
 * list is compared with two plain scans of the same tree, one per mask.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StallingFileSystem.h"
#include "TempTree.h"
#include "tracklist/TrackListModel.h"
#include "tracklist/TrackListRefresh.h"
#include "tracklist/TrackScan.h"

namespace quillfen::tracklist::testing {
namespace {

using ::quillfen::testing::StallingFileSystem;
using ::quillfen::testing::TempTree;

const QString kFoundPrefix = QStringLiteral("Found: ");

// The window as the refresh sees it; processEvents() runs whatever "handler" the test puts there.
class ScriptedHost : public RefreshHost {
  public:
    // Counts the read before answering, so folderAt sees 1 on the first call.
    std::string selectedFolder() override {
        ++selectionReads;
        return folderAt ? folderAt(selectionReads) : folder;
    }
    void setStatus(const QString& text) override { statuses.push_back(text); }
    void processEvents() override {
        // Counted before the handler runs. A handler that notes the value of processed has its own
        // turn included, and any later rise means that another turn was taken.
        ++processed;
        if (onProcessEvents) onProcessEvents();
    }
    // No event loop here: a short sleep stands for the wait.
    void waitForEvents() override {
        // Goes through processEvents(), so a wait counts as a turn and runs the handler like any
        // other.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        processEvents();
    }

    std::string folder;
    std::function<std::string(int read)> folderAt;  // overrides folder when set; reads count from 1
    std::vector<QString> statuses;
    int selectionReads = 0;
    int processed = 0;
    std::function<void()> onProcessEvents;
};

// Reads shown rows only: entries still queued or held in the model are not in count(). The paths
// are the stored bytes, not the display text.
std::vector<std::string> entries(const TrackListModel& list) {
    std::vector<std::string> result;
    for (int i = 0; i < list.count(); ++i) result.push_back(list.EntryPath(i));
    return result;
}

// The refresh is built on references to list and host, so both must be declared before it: they
// are then constructed first and destroyed last.
struct Fixture {
    TrackListModel list;
    ScriptedHost host;
    TrackListRefresh refresh{list, host};
    // An empty interval makes the run turn to the host's events without waiting for time to pass,
    // so handlers get to act in the middle of a walk even on small trees.
    Fixture() { refresh.setYieldInterval({}); }
};

TEST(TrackListRefresh, ListsTheTreesMp3FilesThenItsWavFilesAndCountsThem) {
    TempTree tree;
    tree.file("b.mp3");
    tree.file("a.wav");
    tree.dir("sub");
    tree.file("sub/c.mp3");
    Fixture f;
    f.host.folder = tree.root();
    f.refresh.run();
    // a.wav lies in the top folder yet comes after sub/c.mp3: WAVs follow the MP3s of the whole
    // tree, not those of their own folder.
    EXPECT_EQ(entries(f.list),
              (std::vector<std::string>{tree.path("b.mp3"), tree.path("sub/c.mp3"), tree.path("a.wav")}));
    // The whole status history is compared: the folder first, then one count, and nothing in
    // between.
    EXPECT_EQ(f.host.statuses, (std::vector<QString>{QString::fromStdString(tree.root()),
                                                     QStringLiteral("Found: 3 tracks.  ")}));
    EXPECT_FALSE(f.refresh.running());
}

TEST(TrackListRefresh, EmptyResultCountsZeroAndARescanReplacesTheList) {
    TempTree empty;
    // A file that neither mask matches, so the tree is not empty but its result is.
    empty.file("notes.txt");
    TempTree full;
    full.file("one.wav");
    Fixture f;
    f.host.folder = full.root();
    f.refresh.run();
    f.host.folder = empty.root();
    f.refresh.run();
    EXPECT_EQ(f.list.count(), 0);
    EXPECT_EQ(f.host.statuses.back(), QStringLiteral("Found: 0 tracks.  "));
}

TEST(TrackListRefresh, SelectionIsReadOnceSoAClickDuringTheWalkCannotMixTwoFolders) {
    TempTree first, second;
    first.file("1.mp3");
    first.file("1.wav");
    second.file("2.mp3");
    second.file("2.wav");
    Fixture f;
    // Any read after the first sees the selection a click moved meanwhile.
    f.host.folderAt = [&](int read) { return read == 1 ? first.root() : second.root(); };
    f.refresh.run();
    EXPECT_EQ(f.host.selectionReads, 1);
    EXPECT_EQ(entries(f.list), (std::vector<std::string>{first.path("1.mp3"), first.path("1.wav")}));
}

// Two walks, one per mask, as the list was made before it took one walk.
std::vector<std::string> walkPerMask(const std::string& folder) {
    // The reference result. Both scans append to one vector, so all matches of the first mask
    // precede those of the second. Nothing is put between dir and name, so dir has to end in a
    // slash for the paths to equal the model's.
    struct Collect : TrackScanSink {
        std::vector<std::string> paths;
        void found(std::string_view dir, std::string_view name, std::size_t) override {
            paths.push_back(std::string(dir).append(name));
        }
        // True lets the scan go on; this walk is never cut short.
        bool yield() override { return true; }
    } sink;
    TrackScan scan(sink);
    // The masks match whatever the case of the extension: the trees compared here hold .mp3 and
    // .MP3, .wav, .Wav and .WAV.
    for (const char* mask : {"*.mp3", "*.Wav"}) EXPECT_TRUE(scan.scanFolder(folder, mask));
    return sink.paths;
}

TEST(TrackListRefresh, OneWalkListsEveryMp3AsFoundThenTheWavsInWalkOrderAsTwoWalksWould) {
    TempTree tree;
    // WAVs and MP3s interleaved in every folder, deep and wide, with a link and a cycle.
    for (int a = 0; a < 6; ++a) {
        const std::string top = "a" + std::to_string(a);
        tree.dir(top);
        for (int b = 0; b < 5; ++b) {
            const std::string sub = top + "/b" + std::to_string(b);
            tree.dir(sub);
            for (int i = 0; i < 7; ++i) tree.file(sub + "/" + std::to_string(i) + (i % 2 ? ".Wav" : ".MP3"));
        }
        tree.file(top + "/top.wav");
        tree.file(top + "/top.mp3");
    }
    tree.link("a1", "a0/to-a1");
    // Leads back to the root, so a walk that followed it would meet the same files again.
    tree.link("..", "a2/up");
    tree.file("x\xff.wav");
    Fixture f;
    f.host.folder = tree.root();
    int shownBeforeTheEnd = 0;
    f.host.onProcessEvents = [&] {
        // Taken during an event turn, so a value above zero shows that rows were flushed before
        // run() returned.
        if (f.list.count() > 0) shownBeforeTheEnd = f.list.count();
    };
    f.refresh.run();
    const auto expected = walkPerMask(tree.root());
    EXPECT_EQ(entries(f.list), expected);
    // Each of the 6 top folders has 5 subfolders of 7 files plus 2 files of its own, 37 in all; 6
    // * 37 = 222, and the file in the root makes 223. Comparing the two walks alone would not
    // notice files that both missed or both listed twice.
    EXPECT_EQ(expected.size(), 6u * (5 * 7 + 2) + 1);
    EXPECT_GT(shownBeforeTheEnd, 0) << "MP3s are shown as they are found";
    EXPECT_EQ(f.host.statuses.back(), QStringLiteral("Found: %1 tracks.  ").arg(expected.size()));
}

TEST(TrackListRefresh, EqualsSignAndInvalidUtf8InThePathSurviveExactly) {
    TempTree tree;
    tree.dir("a=b");
    tree.file("a=b/x\xff=y.mp3");
    Fixture f;
    // The trailing slash is deliberate: the listed path must have a single slash after a=b, not
    // two.
    f.host.folder = tree.root() + "/a=b/";
    f.refresh.run();
    ASSERT_EQ(f.list.count(), 1);
    // The byte 0xff is not valid UTF-8. The entry's path keeps it, while the display text shows
    // U+FFFD in its place.
    EXPECT_EQ(f.list.EntryPath(0), tree.path("a=b/x\xff=y.mp3"));
    EXPECT_EQ(
        f.list.data(f.list.index(0), Qt::DisplayRole).toString(),
        QStringLiteral(" ") + QString::fromStdString(tree.root()) + QStringLiteral("/a=b/x\ufffd=y.mp3"));
}

// A folder change handled inside the scan's event processing starts a nested refresh.
TEST(TrackListRefresh, NestedRefreshWinsWithItsEntriesOnceAndItsCount) {
    TempTree old, fresh;
    for (int i = 0; i < 300; ++i) old.file("old" + std::to_string(i) + ".mp3");
    // More WAVs than the refresh queues between two yields once the walk has ended.
    for (int i = 0; i < 4500; ++i) old.file("old" + std::to_string(i) + ".wav");
    fresh.file("new.mp3");
    fresh.file("new.wav");
    fresh.dir("sub");
    fresh.file("sub/new.mp3");

    struct Case {
        const char* when;
        std::function<bool(const TrackListModel&)> trigger;
    };
    // The triggers tell the stages apart by count() + queued(), which leaves out WAVs still held.
    // The tree has 300 MP3s, so 250 is reached only when most of them have been found, and a sum
    // above 300 is possible only once held WAVs have been released into the queue.
    const Case cases[] = {
        {"during the mp3 pass", [](const TrackListModel&) { return true; }},
        {"late in the walk, with WAVs held",
         [](const TrackListModel& list) { return list.count() + list.queued() >= 250; }},
        {"while the held WAVs are queued after the walk",
         [](const TrackListModel& list) { return list.count() + list.queued() > 300; }},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.host.folder = old.root();
        bool changed = false;
        int processedAfterNested = -1;
        f.host.onProcessEvents = [&] {
            // The nested run takes event turns too and comes back into this handler. The flag is
            // set before that run starts, so those turns return at once instead of nesting
            // further.
            if (changed || !c.trigger(f.list)) return;
            changed = true;
            f.host.folder = fresh.root();
            f.refresh.run();
            EXPECT_TRUE(f.refresh.running());  // the outer run is still on the stack
            processedAfterNested = f.host.processed;
        };
        f.refresh.run();
        ASSERT_TRUE(changed) << c.when;
        // The nested run's last turn is included in the noted value, so equality means the outer
        // run took no further turn after control came back to it.
        EXPECT_EQ(f.host.processed, processedAfterNested) << c.when << ": the outer scan went on";
        const auto listed = entries(f.list);
        ASSERT_EQ(listed.size(), 3u) << c.when;
        // The two MP3s are compared without regard to order; only the WAV's place at the end is
        // fixed.
        EXPECT_EQ(std::multiset<std::string>(listed.begin(), listed.begin() + 2),
                  (std::multiset<std::string>{fresh.path("new.mp3"), fresh.path("sub/new.mp3")}))
            << c.when;
        EXPECT_EQ(listed[2], fresh.path("new.wav")) << c.when;
        ASSERT_FALSE(f.host.statuses.empty());
        EXPECT_EQ(f.host.statuses.back(), QStringLiteral("Found: 3 tracks.  ")) << c.when;
        // Both runs may write their folder, but only the nested one finishes, so exactly one
        // status may start with the count's prefix.
        int counts = 0;
        for (const QString& s : f.host.statuses) counts += s.startsWith(kFoundPrefix);
        EXPECT_EQ(counts, 1) << c.when << ": the abandoned run wrote a count";
        EXPECT_FALSE(f.refresh.running());
    }
}

TEST(TrackListRefresh, CancelStopsTheScanAtOnceAndForGood) {
    TempTree tree;
    for (int i = 0; i < 2000; ++i) tree.file(std::to_string(i) + ".mp3");
    Fixture f;
    f.host.folder = tree.root();
    // Cancels in the first turn, so a run that took even one more would raise processed to 2.
    f.host.onProcessEvents = [&] { f.refresh.cancel(); };
    f.refresh.run();
    EXPECT_EQ(f.host.processed, 1);
    EXPECT_LT(f.list.count(), 2000);
    EXPECT_EQ(f.host.statuses.size(), 1u);  // the folder, no count
    EXPECT_FALSE(f.refresh.running());

    // Cancelling is final: a later run() writes no folder status and takes no event turn, so both
    // numbers stay as they were.
    f.refresh.run();
    EXPECT_EQ(f.host.statuses.size(), 1u);
    EXPECT_EQ(f.host.processed, 1);
}

// Waits for the refresh's read-ahead threads to end (half a minute: only a hang takes longer); true when
// they did.
bool readAheadEnds(const TrackListRefresh& refresh) {
    for (int i = 0; i < 3000 && refresh.readAheadThreads() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return refresh.readAheadThreads() == 0;
}

TEST(TrackListRefresh, ReadAheadThreadsStopWhenANewerRunStartsOrTheRefreshIsCancelled) {
    TempTree old, fresh;
    for (int i = 0; i < 200; ++i) {
        old.dir(std::to_string(i));
        for (int j = 0; j < 5; ++j) old.file(std::to_string(i) + "/" + std::to_string(j) + ".mp3");
    }
    fresh.file("new.mp3");
    for (const bool cancel : {false, true}) {
        // A fresh fixture for each case, since a cancelled refresh does not run again.
        Fixture f;
        f.refresh.setReadAheadAfter({});  // from the start, as on a cold disk
        f.host.folder = old.root();
        bool sawThreads = false, stoppedInside = false;
        f.host.onProcessEvents = [&] {
            // Waits for a turn in which threads are really at work, otherwise the check that they
            // stop would prove nothing. Once set, sawThreads also keeps the nested run's turns
            // out.
            if (sawThreads || f.refresh.readAheadThreads() == 0) return;
            sawThreads = true;
            if (cancel) {
                f.refresh.cancel();
            } else {
                f.host.folder = fresh.root();
                f.refresh.run();
            }
            // The older walk is still on the stack, its threads already gone.
            stoppedInside = readAheadEnds(f.refresh);
        };
        f.refresh.run();
        ASSERT_TRUE(sawThreads) << cancel;
        EXPECT_TRUE(stoppedInside) << cancel;
        EXPECT_EQ(f.refresh.readAheadThreads(), 0) << cancel;
        if (!cancel) {
            EXPECT_EQ(entries(f.list), std::vector<std::string>{fresh.path("new.mp3")});
        }
    }
}

// Reading ahead changes what is in memory, never the list.
TEST(TrackListRefresh, ReadAheadLeavesTheListAsTheWalkGivesIt) {
    TempTree tree;
    for (int i = 0; i < 30; ++i) {
        const std::string d = std::to_string(i);
        tree.dir(d);
        tree.dir(d + "/inner");
        for (const char* f : {"/a.wav", "/b.mp3", "/inner/c.mp3", "/inner/d.WAV"}) tree.file(d + f);
    }
    tree.link("0", "link-to-0");
    Fixture f;
    f.refresh.setReadAheadAfter({});
    f.host.folder = tree.root();
    f.refresh.run();
    EXPECT_EQ(entries(f.list), walkPerMask(tree.root()));
    // 30 folders with 4 matching files each. Following link-to-0 would add folder 0's files again
    // and give 124.
    EXPECT_EQ(f.list.count(), 120);
}

// The walk waits for a file system on its own thread: the refresh's thread handles events meanwhile, and a
// newer run or the window's close does not wait for it.
TEST(TrackListRefresh, AFolderThatAnswersLateOrNever_EventsGoOn_ThenItIsListedOrANewerRunWins) {
    TempTree remote, local;
    remote.file("a.mp3");
    remote.folder("hung");
    remote.file("hung/b.mp3");
    remote.file("hung/c.wav");
    local.file("new.mp3");
    for (const bool answers : {true, false}) {
        // Holds the reading of the subfolder only, so a.mp3 in the root can be found and shown
        // while the walk is stuck.
        StallingFileSystem fs(remote.root(), {.holds = {"readdir:/hung"}});
        if (!fs.skipReason().empty()) GTEST_SKIP() << fs.skipReason();
        ASSERT_TRUE(fs.mounted()) << fs.failure();
        // Declared after fs and so destroyed before it: in the case without an answer, the refresh
        // goes away while the folder read is still held.
        Fixture f;
        f.host.folder = fs.root();
        int turnsWhileHeld = 0;
        bool acted = false;
        f.host.onProcessEvents = [&] {
            // Turns before the walk reaches the held folder do not count, and once acted is set
            // the nested run's turns are ignored.
            if (acted || fs.held() == 0) return;
            // Event turns go on while the walk's thread waits in the kernel.
            if (++turnsWhileHeld < 20) return;
            acted = true;
            EXPECT_EQ(entries(f.list), std::vector<std::string>{fs.path("a.mp3")}) << answers;
            if (answers) {
                fs.release();
            } else {
                f.host.folder = local.root();
                f.refresh.run();
            }
        };
        f.refresh.run();
        ASSERT_TRUE(acted) << answers;
        if (answers) {
            // After the release the same run picks up where it was stuck, and c.wav still comes
            // last.
            EXPECT_EQ(entries(f.list), (std::vector<std::string>{fs.path("a.mp3"), fs.path("hung/b.mp3"),
                                                                 fs.path("hung/c.wav")}));
            EXPECT_EQ(f.host.statuses.back(), QStringLiteral("Found: 3 tracks.  "));
        } else {
            EXPECT_EQ(entries(f.list), std::vector<std::string>{local.path("new.mp3")});
            EXPECT_EQ(f.host.statuses.back(), QStringLiteral("Found: 1 tracks.  "));
            // The window closing: nothing waits for the walk still held.
            f.refresh.cancel();
            EXPECT_EQ(fs.held(), 1);
        }
        EXPECT_FALSE(f.refresh.running());
    }
}

}  // namespace
}  // namespace quillfen::tracklist::testing
