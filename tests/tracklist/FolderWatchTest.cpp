// The watched list against a fresh walk of the same tree, through random changes made while it is watched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "TempTree.h"
#include "TreeChanges.h"
#include "tracklist/FolderWatch.h"
#include "tracklist/TrackScan.h"

namespace quillfen::tracklist::testing {
namespace {

using ::quillfen::testing::Changes;
using ::quillfen::testing::freshList;
using ::quillfen::testing::runLoopUntil;
using ::quillfen::testing::TempTree;
using ::quillfen::testing::writeFile;

// Hangs only: a pass takes milliseconds.
constexpr int kHangMs = 30'000;

// The paths `update` makes of `paths`.
void apply(const ListUpdate& update, std::vector<std::string>& paths) {
    // A whole update builds on nothing, so the old paths go first. Any other one fits only a list
    // of exactly rowsBefore rows; on another length the check fails and the list stays as it was.
    if (update.whole) paths.clear();
    ASSERT_TRUE(update.whole || update.rowsBefore == paths.size());
    // Rows count in the list as it was before the update, so edits run from the last to the first:
    // with edits at rows 1 and 3, doing row 3 first leaves row 1 where it was. This needs them in
    // ascending order.
    for (auto edit = update.edits.rbegin(); edit != update.edits.rend(); ++edit) {
        std::vector<std::string> made;
        for (const ListSegment& segment : edit->segments)
            for (const std::string& name : segment.names) made.push_back(segment.folder + name);
        // A whole update ignores row and rows and replaces everything, so it has room for one edit
        // only.
        const auto at = paths.begin() + static_cast<std::ptrdiff_t>(update.whole ? 0 : edit->row);
        const auto end = update.whole ? paths.end() : at + static_cast<std::ptrdiff_t>(edit->rows);
        // erase returns the place of the gap, where the new paths go in. With rows at 0 this is a
        // pure insertion, with no new names a pure removal.
        paths.insert(paths.erase(at, end), made.begin(), made.end());
    }
}

// Keeps a list the way a receiver of the updates would, from the updates alone. The handlers hold
// `this`, so the object must stay where it was made.
struct Watched {
    explicit Watched(FolderWatch::Options options = {}) : watch(options) {
        QObject::connect(&watch, &FolderWatch::listed, &watch, [this](std::shared_ptr<const ListUpdate> got) {
            // Made at the first update unless the test has put a walk's list here already; until
            // then "nothing received" differs from "an empty list received".
            if (!list) list = std::vector<std::string>();
            apply(*got, *list);
            ++lists;
        });
        QObject::connect(&watch, &FolderWatch::lagging, &watch,
                         [this](const QString& path) { lags << path; });
    }
    // Runs the event loop until the watched list is the fresh one; false on a hang.
    bool catchesUp(const std::string& root) {
        // Walked once, before waiting, so the tree must not change until this returns. The
        // comparison includes the order, not just the names.
        const auto fresh = freshList(root);
        return runLoopUntil([&] { return list && *list == fresh; }, kHangMs);
    }
    FolderWatch watch;
    std::optional<std::vector<std::string>> list;  // as the updates made it
    int lists = 0;
    QStringList lags;
};

TEST(FolderWatch, RandomChanges_AfterEachQuietMomentTheListIsAFreshWalks) {
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        // Declared before the watch, so that the watch is destroyed first and does not see the
        // trees being removed.
        TempTree tree, outside;
        tree.file("a.mp3");
        tree.folder("sub/deeper");
        tree.file("sub/b.wav");
        tree.file("sub/deeper/c.mp3");
        tree.folder(".hidden");
        tree.file(".hidden/h.mp3");
        Watched w;
        w.watch.start(tree.root());
        // The starting list must be right before the first change, or a later mismatch would say
        // nothing about the changes.
        ASSERT_TRUE(w.catchesUp(tree.root()));
        Changes changes(tree, outside, seed);
        for (int round = 0; round < 25; ++round) {
            SCOPED_TRACE(round);
            // Bursts of 1, 2, 3 and 4 changes in turn, 61 for each seed, with no event loop run
            // within a burst: the watch has to cope with changes that undo or overtake one
            // another.
            for (int i = 0; i < 1 + round % 4; ++i) changes.one();
            ASSERT_TRUE(w.catchesUp(tree.root()));
        }
        EXPECT_TRUE(w.lags.isEmpty());
    }
}

// What a refresh's walk of the tree met, kept for the watch to follow on from; `listed` gets what it
// listed, which the watch's updates build on.
std::shared_ptr<WalkRecord> walked(const std::string& root, bool readAhead,
                                   std::vector<std::string>& listed) {
    struct Paths : TrackScanSink {
        std::vector<std::string> mp3, wav;
        void found(std::string_view folder, std::string_view name, std::size_t mask) override {
            (mask == 0 ? mp3 : wav).push_back(std::string(folder) + std::string(name));
        }
        bool yield() override { return true; }
    } sink;
    // Made before the scan, which gets a plain pointer to it, and handed to the caller once the
    // walk is done.
    auto record = std::make_shared<WalkRecord>();
    TrackScan scan(sink);
    scan.setYieldInterval({});
    if (readAhead) scan.setReadAhead({});  // threads read and watch most folders
    scan.setRecord(record.get());
    const std::string_view masks[] = {"*.mp3", "*.Wav"};
    // EXPECT, as ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(scan.scanFolder(root, masks));
    // The same order as freshList, MP3s before WAVs, so the result can serve as the list that
    // updates build on.
    listed = sink.mp3;
    listed.insert(listed.end(), sink.wav.begin(), sink.wav.end());
    return record;
}

TEST(FolderWatch, FollowsOnFromAWalk_ReadsOnlyWhatChanged_EvenBeforeItStarted) {
    for (const bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead);
        TempTree tree;
        tree.file("a.mp3");
        tree.folder("sub/deeper");
        tree.file("sub/b.wav");
        tree.file("sub/deeper/c.mp3");
        for (int i = 0; i < 20; ++i) {
            tree.folder("many/" + std::to_string(i));
            tree.file("many/" + std::to_string(i) + "/t.mp3");
        }
        // The root, sub and sub/deeper, then many, then its 20 numbered folders: 24.
        const std::size_t folders = 3 + 1 + 20;
        {
            // Nothing changed: nothing is read, nothing sent, every folder watched.
            Watched w;
            // emplace() makes the list and hands it to walked() to fill, so `lists` stays 0 unless
            // the watch itself sends something.
            w.watch.start(tree.root(), walked(tree.root(), readAhead, w.list.emplace()));
            ASSERT_TRUE(runLoopUntil([&] { return w.watch.passes() > 0; }, kHangMs));
            // A listing sent by mistake may still be queued after the pass; these turns deliver it
            // before the count is checked.
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            EXPECT_EQ(w.lists, 0);
            EXPECT_EQ(w.watch.folderReads(), 0u);
            EXPECT_EQ(w.watch.watchCount(), folders);
        }
        std::vector<std::string> listed;
        // The walk ends here and the watch starts only after the changes below, so the record is
        // all that links the two.
        auto record = walked(tree.root(), readAhead, listed);
        // Between the walk's reads and the watch's start: heard through the watches the walk put first.
        tree.file("sub/deeper/late.mp3");
        tree.folder("many/3/new");
        tree.file("many/3/new/n.wav");
        std::filesystem::remove(tree.path("sub/b.wav"));
        Watched w;
        // The updates count rows in the list the walk made, so it has to be in place before the
        // start.
        w.list = listed;
        w.watch.start(tree.root(), std::move(record));
        ASSERT_TRUE(w.catchesUp(tree.root()));
        // The root and `many` are not among them: nothing was added to or removed from either
        // directly. A higher count would mean that folders the record already covers were read
        // again.
        EXPECT_EQ(w.watch.folderReads(), 4u) << "sub, sub/deeper, many/3 and the new folder";
        // A change after the start must be followed just like those before it.
        tree.file("many/7/later.mp3");
        ASSERT_TRUE(w.catchesUp(tree.root()));
        EXPECT_TRUE(w.lags.isEmpty());
    }
}

TEST(FolderWatch, AFileBeingWrittenIsListedOnceClosed) {
    TempTree tree;
    Watched w;
    w.watch.start(tree.root());
    ASSERT_TRUE(w.catchesUp(tree.root()));
    // Held open for writing until the close below, so that the file exists but is not finished.
    const int fd = ::open(tree.path("half.mp3").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "ab", 2), 2);
    // Something else changes meanwhile, so a listing is sent: it leaves the open file out.
    tree.file("other.mp3");
    // Waits for one entry and not for the fresh list, as half.mp3 is on disk too and must be
    // missing here.
    ASSERT_TRUE(runLoopUntil([&] { return w.list && w.list->size() == 1; }, kHangMs));
    EXPECT_EQ(*w.list, std::vector<std::string>{tree.path("other.mp3")});
    ::close(fd);
    EXPECT_TRUE(w.catchesUp(tree.root()));
}

TEST(FolderWatch, OverflowRereadsEverything_OutOfWatchesReadsAtTheSlowPaceAndSaysSoOnce) {
    struct Case {
        const char* what;
        std::size_t watchLimit;
    };
    // The first case has watches enough for every folder; the second has one, which goes to the
    // root and leaves x and x/y without.
    for (const Case c : {Case{"overflow", SIZE_MAX}, Case{"out of watches", 1}}) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        tree.folder("x/y");
        tree.file("x/y/one.mp3");
        FolderWatch::Options options;
        options.watchLimit = c.watchLimit;
        // Short, so that the case without watches ends quickly.
        options.slowPace = std::chrono::milliseconds(50);
        Watched w(options);
        w.watch.start(tree.root());
        ASSERT_TRUE(w.catchesUp(tree.root()));
        if (c.watchLimit == 1) {
            EXPECT_EQ(w.watch.watchCount(), 1u);
            // Below the one watch nothing is heard: the slow pace finds it.
            tree.file("x/y/two.wav");
            tree.folder("x/y/z");
            tree.file("x/y/z/three.mp3");
            ASSERT_TRUE(w.catchesUp(tree.root()));
            // Several folders lack a watch, yet one report is expected, naming the topmost of
            // them. ASSERT, since front() needs an entry.
            ASSERT_EQ(w.lags.size(), 1);
            EXPECT_EQ(w.lags.front().toStdString(), tree.path("x/"));
        } else {
            const auto before = w.watch.folderReads();
            w.watch.simulateOverflow();
            // The root, x and x/y: all three must be read again though nothing on disk changed.
            ASSERT_TRUE(runLoopUntil([&] { return w.watch.folderReads() >= before + 3; }, kHangMs));
            // After the reread the watches must still hear a change.
            tree.file("x/after.mp3");
            ASSERT_TRUE(w.catchesUp(tree.root()));
            EXPECT_TRUE(w.lags.isEmpty());
        }
    }
}

TEST(FolderWatch, TheWatchedFolderGoes_TheListEmpties_StopDropsWhatIsOnItsWay) {
    TempTree outside;
    outside.folder("music/cd");
    outside.file("music/cd/t.mp3");
    // A folder inside the scratch tree, so that it can be removed while the tree's own root stays
    // for the second half.
    const std::string root = outside.path("music");
    Watched w;
    w.watch.start(root);
    ASSERT_TRUE(w.catchesUp(root));
    std::filesystem::remove_all(root);
    // Waits for an update that empties the list; the list already has a value from the first
    // listing.
    ASSERT_TRUE(runLoopUntil([&] { return w.list && w.list->empty(); }, kHangMs));
    EXPECT_EQ(w.watch.watchCount(), 0u);

    outside.folder("again");
    w.watch.start(outside.path("again"));
    // No event loop runs between start and stop, so a listing sent in between could only be
    // waiting in the queue. The count is taken before the loop turns again, so its delivery would
    // show.
    w.watch.stop();
    const int lists = w.lists;
    outside.file("again/late.mp3");
    // The worker has nothing to send; a few turns of the loop see nothing arrive.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(w.lists, lists);
    EXPECT_FALSE(w.watch.watching());
}

}  // namespace
}  // namespace quillfen::tracklist::testing

int main(int argc, char** argv) {
    // Must exist before the tests run, as the watch's signals reach them through its event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
