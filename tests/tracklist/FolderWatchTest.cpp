// The watched list against a fresh walk of the same tree, through random changes made while it is watched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EventLoop.h"
#include "TempTree.h"
#include "tracklist/FolderWatch.h"
#include "tracklist/TrackScan.h"

namespace quillfen::tracklist::testing {
namespace {

using ::quillfen::testing::runLoopUntil;
using ::quillfen::testing::TempTree;

// Hangs only: a pass takes milliseconds.
constexpr int kHangMs = 30'000;

// What a refresh lists now: the scan itself, MP3s as found, WAVs after them.
std::vector<std::string> freshList(const std::string& root) {
    struct Sink : TrackScanSink {
        std::vector<std::string> mp3, wav;
        void found(std::string_view folder, std::string_view name, std::size_t mask) override {
            (mask == 0 ? mp3 : wav).push_back(std::string(folder) + std::string(name));
        }
        bool yield() override { return true; }
    } sink;
    TrackScan scan(sink);
    const std::string_view masks[] = {"*.mp3", "*.Wav"};
    scan.scanFolder(root, masks);
    sink.mp3.insert(sink.mp3.end(), sink.wav.begin(), sink.wav.end());
    return sink.mp3;
}

std::vector<std::string> flat(const ListSegments& list) {
    std::vector<std::string> paths;
    for (const ListSegment& segment : list)
        for (const std::string& name : segment.names) paths.push_back(segment.folder + name);
    return paths;
}

void writeFile(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

struct Watched {
    explicit Watched(FolderWatch::Options options = {}) : watch(options) {
        QObject::connect(&watch, &FolderWatch::listed, &watch,
                         [this](std::shared_ptr<const ListSegments> got, bool) {
                             list = std::move(got);
                             ++lists;
                         });
        QObject::connect(&watch, &FolderWatch::lagging, &watch,
                         [this](const QString& path) { lags << path; });
    }
    // Runs the event loop until the watched list is the fresh one; false on a hang.
    bool catchesUp(const std::string& root) {
        const auto fresh = freshList(root);
        return runLoopUntil([&] { return list && flat(*list) == fresh; }, kHangMs);
    }
    FolderWatch watch;
    std::shared_ptr<const ListSegments> list;
    int lists = 0;
    QStringList lags;
};

// Random changes of a tree, from a seed: every kind the list must follow.
class Changes {
  public:
    Changes(const TempTree& tree, const TempTree& outside, unsigned seed)
        : tree_(tree), outside_(outside), random_(seed) {}

    void one() {
        const auto dirs = folders();
        const auto files = plainFiles();
        const std::string dir = pick(dirs);
        switch (below(11)) {
            case 0:
            case 1:
                writeFile(dir + "/" + newName(), "x");
                break;
            case 2:
                if (!files.empty()) rename(pick(files), dir + "/" + newName());
                break;
            case 3:
                if (!files.empty()) {
                    const std::string from = pick(files);
                    rename(from, from.substr(0, from.rfind('/') + 1) + newName());
                }
                break;
            case 4:
                if (!files.empty()) ::unlink(pick(files).c_str());
                break;
            case 5:
                ::mkdir((dir + "/" + (below(5) == 0 ? "." : "") + "d" + std::to_string(serial_++)).c_str(),
                        0755);
                break;
            case 6:
                if (dirs.size() > 1) std::filesystem::remove_all(pick(dirs, 1));
                break;
            case 7: {  // a folder with files moved in from outside
                const std::string staged = outside_.root() + "/in" + std::to_string(serial_++);
                ::mkdir(staged.c_str(), 0755);
                writeFile(staged + "/" + newName(), "y");
                writeFile(staged + "/" + newName(), "y");
                rename(staged, dir + "/" + staged.substr(staged.rfind('/') + 1));
                break;
            }
            case 8:
                if (dirs.size() > 1)
                    rename(pick(dirs, 1), outside_.root() + "/out" + std::to_string(serial_++));
                break;
            case 9:
                if (dirs.size() > 1 && below(2) == 0)
                    ::symlink(pick(dirs, 1).c_str(), (dir + "/l" + std::to_string(serial_++)).c_str());
                else if (!files.empty())
                    ::link(pick(files).c_str(), (dir + "/" + newName()).c_str());
                break;
            case 10:
                if (dirs.size() > 1) rename(pick(dirs, 1), dir + "/r" + std::to_string(serial_++));
                break;
        }
    }

  private:
    unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random_); }
    template <typename T>
    const T& pick(const std::vector<T>& from, std::size_t first = 0) {
        return from[first + below(static_cast<unsigned>(from.size() - first))];
    }
    std::string newName() {
        static const char* const kEnds[] = {".mp3", ".wav", ".MP3", ".Wav", ".txt"};
        std::string name = below(6) == 0 ? "\xff\xfe" : "f";  // invalid UTF-8 too
        return name + std::to_string(serial_++) + kEnds[below(5)];
    }
    static void rename(const std::string& from, const std::string& to) {
        // A folder moved into itself fails; that is a change not made.
        ::rename(from.c_str(), to.c_str());
    }
    // The tree's real folders (links not followed), the root first.
    std::vector<std::string> folders() const {
        std::vector<std::string> found{tree_.root()};
        for (auto it = std::filesystem::recursive_directory_iterator(tree_.root());
             it != std::filesystem::recursive_directory_iterator(); ++it)
            if (it->is_directory() && !it->is_symlink()) found.push_back(it->path().native());
        return found;
    }
    std::vector<std::string> plainFiles() const {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree_.root()))
            if (entry.is_regular_file() && !entry.is_symlink()) found.push_back(entry.path().native());
        return found;
    }

    const TempTree& tree_;
    const TempTree& outside_;
    std::mt19937 random_;
    unsigned serial_ = 0;
};

TEST(FolderWatch, RandomChanges_AfterEachQuietMomentTheListIsAFreshWalks) {
    for (const unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        TempTree tree, outside;
        tree.file("a.mp3");
        tree.folder("sub/deeper");
        tree.file("sub/b.wav");
        tree.file("sub/deeper/c.mp3");
        tree.folder(".hidden");
        tree.file(".hidden/h.mp3");
        Watched w;
        w.watch.start(tree.root());
        ASSERT_TRUE(w.catchesUp(tree.root()));
        Changes changes(tree, outside, seed);
        for (int round = 0; round < 25; ++round) {
            SCOPED_TRACE(round);
            for (int i = 0; i < 1 + round % 4; ++i) changes.one();
            ASSERT_TRUE(w.catchesUp(tree.root()));
        }
        EXPECT_TRUE(w.lags.isEmpty());
    }
}

TEST(FolderWatch, AFileBeingWrittenIsListedOnceClosed) {
    TempTree tree;
    Watched w;
    w.watch.start(tree.root());
    ASSERT_TRUE(w.catchesUp(tree.root()));
    const int fd = ::open(tree.path("half.mp3").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "ab", 2), 2);
    // Something else changes meanwhile, so a listing is sent: it leaves the open file out.
    tree.file("other.mp3");
    ASSERT_TRUE(runLoopUntil([&] { return w.list && flat(*w.list).size() == 1; }, kHangMs));
    EXPECT_EQ(flat(*w.list), std::vector<std::string>{tree.path("other.mp3")});
    ::close(fd);
    EXPECT_TRUE(w.catchesUp(tree.root()));
}

TEST(FolderWatch, OverflowRereadsEverything_OutOfWatchesReadsAtTheSlowPaceAndSaysSoOnce) {
    struct Case {
        const char* what;
        std::size_t watchLimit;
    };
    for (const Case c : {Case{"overflow", SIZE_MAX}, Case{"out of watches", 1}}) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        tree.folder("x/y");
        tree.file("x/y/one.mp3");
        FolderWatch::Options options;
        options.watchLimit = c.watchLimit;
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
            ASSERT_EQ(w.lags.size(), 1);
            EXPECT_EQ(w.lags.front().toStdString(), tree.path("x/"));
        } else {
            const auto before = w.watch.folderReads();
            w.watch.simulateOverflow();
            ASSERT_TRUE(runLoopUntil([&] { return w.watch.folderReads() >= before + 3; }, kHangMs));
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
    const std::string root = outside.path("music");
    Watched w;
    w.watch.start(root);
    ASSERT_TRUE(w.catchesUp(root));
    std::filesystem::remove_all(root);
    ASSERT_TRUE(runLoopUntil([&] { return w.list && w.list->empty(); }, kHangMs));
    EXPECT_EQ(w.watch.watchCount(), 0u);

    outside.folder("again");
    w.watch.start(outside.path("again"));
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
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
