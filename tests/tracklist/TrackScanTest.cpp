/*
 * Runs folder scans over real directory trees built for each test and checks which paths come
 * back, in what order and at what cost. A sink object collects every reported file and answers the
 * scan's yield calls; the helper overloads wrap one whole scan around it and hand back the paths.
 * The order in which a file system lists names is not fixed, so most multi-file tests compare
 * unordered sets and check the walk order separately. A few tests change process-wide state such
 * as the working directory, the effective user or the descriptor limit, and put it back before
 * comparing results.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TempTree.h"
#include "platform/DirectorySearch.h"
#include "tracklist/TrackScan.h"

namespace quillfen::tracklist::testing {
namespace {

using ::quillfen::testing::TempTree;

// Test double that records every report. `paths` and `masks` grow together in `found`, so index i
// in both describes the same report; the two-mask test depends on that.
class CollectingSink : public TrackScanSink {
  public:
    // The folder and name are joined with nothing in between, so the folder has to arrive with its
    // trailing slash. The views are copied into an owned string, so nothing here depends on them
    // after the call returns.
    void found(std::string_view folder, std::string_view name, std::size_t mask) override {
        paths.push_back(std::string(folder).append(name));
        masks.push_back(mask);
    }
    // Without an `onYield` callback the answer is true and the scan goes on; false asks it to
    // stop.
    bool yield() override {
        ++yields;
        return onYield ? onYield() : true;
    }

    std::vector<std::string> paths;
    std::vector<std::size_t> masks;
    int yields = 0;
    std::function<bool()> onYield;
};

// Expects the scan to run to completion, so a test that stops a scan has to drive `TrackScan`
// itself. The paths are returned as a copy, leaving the sink intact for the caller to inspect.
std::vector<std::string> scan(const std::string& folder, std::string_view mask, CollectingSink& sink) {
    TrackScan scan(sink);
    scan.setYieldInterval({});
    EXPECT_TRUE(scan.scanFolder(folder, mask));
    return sink.paths;
}

std::vector<std::string> scan(const std::string& folder, std::string_view mask) {
    CollectingSink sink;
    return scan(folder, mask, sink);
}

// A multiset keeps duplicates: a path reported twice differs from one expected once, which a plain
// set would hide.
std::multiset<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// Keeps the trailing slash, so "/t/a/1.mp3" gives "/t/a/". Without any slash, `rfind` returns
// npos, npos + 1 wraps to 0 and the result is empty.
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// Depth-first pre-order with a folder's files first: the entries under any folder are contiguous, and
// no file of a folder comes after a file of one of its subfolders.
bool isPreOrder(const std::vector<std::string>& paths) {
    // Indexes of the first and last path found below a folder, at any depth, and how many there
    // were.
    struct Span {
        std::size_t first, last, count;
    };
    std::map<std::string, Span> under;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string folder = folderOf(paths[i]);
        // Visits every ancestor prefix: "/t/a/" is cut into "/", "/t/" and "/t/a/", so a file
        // counts towards each folder above it.
        for (std::size_t cut = folder.find('/'); cut != std::string::npos; cut = folder.find('/', cut + 1)) {
            // `try_emplace` leaves an existing span alone, which preserves `first`. A new span
            // starts with count 0 because the increment below runs for new and old spans alike.
            auto [it, added] = under.try_emplace(folder.substr(0, cut + 1), Span{i, i, 0});
            it->second.last = i;
            ++it->second.count;
        }
    }
    // A folder's entries are contiguous exactly when the index range is as long as the count.
    // Entries at 0 and 2 but not at 1 give 2 - 0 + 1 = 3 against a count of 2, and the order is
    // rejected.
    for (const auto& [folder, span] : under)
        if (span.last - span.first + 1 != span.count) return false;
    // Compares every pair and rejects a file whose folder is a strict ancestor of an earlier
    // file's folder. The trailing slashes make the prefix test exact: "/t/a/" is not a prefix of
    // "/t/ab/".
    for (std::size_t j = 1; j < paths.size(); ++j) {
        const std::string now = folderOf(paths[j]);
        for (std::size_t i = 0; i < j; ++i) {
            const std::string before = folderOf(paths[i]);
            if (before != now && before.starts_with(now)) return false;
        }
    }
    return true;
}

TEST(MatchesMask, WildcardsWithAsciiCaseFolding) {
    struct Case {
        const char* name;
        const char* mask;
        bool matches;
    };
    // Some rows pin down edges. "*" may match nothing while "?" needs exactly one character.
    // "abcabd" against "*abd" fails at the first "abc", so the star has to be retried further
    // along. The bytes \xc4 and \xe4 differ by 0x20, just as ASCII letter cases do, yet must not
    // be folded together.
    const Case cases[] = {
        {"song.mp3", "*.mp3", true},
        {"song.MP3", "*.mp3", true},
        {"song.Mp3", "*.mp3", true},
        {"a.wav", "*.Wav", true},
        {"A.WAV", "*.Wav", true},
        {".mp3", "*.mp3", true},
        {"x.mp3.mp3", "*.mp3", true},
        {"song.mp3x", "*.mp3", false},
        {"songmp3", "*.mp3", false},
        {"a.mp3.wav", "*.mp3", false},
        {"mp3", "*.mp3", false},
        {"", "*", true},
        {"ab", "?b", true},
        {"b", "?b", false},
        {"abcabd", "*abd", true},
        {"bad\xff.MP3", "*.mp3", true},
        {"\xc4.mp3", "\xe4.mp3", false},
        {"Song.mp3", "s*.MP?", true},
        {"song.wav", "s*.mp?", false},
        {"a.b.c", "*.?.*", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchesMask(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
}

TEST(TrackScan, FolderFilesComeBeforeItsSubfoldersDepthFirst) {
    TempTree tree;
    for (const char* d : {"a", "a/x", "a/x/deep", "a/y", "b", "b/z"}) tree.dir(d);
    for (const char* f : {"1.mp3", "2.mp3", "a/1.mp3", "a/2.mp3", "a/x/1.mp3", "a/x/deep/1.mp3",
                          "a/x/deep/2.mp3", "a/y/1.mp3", "b/1.mp3", "b/z/1.mp3", "b/z/2.mp3", "b/z/3.mp3"})
        tree.file(f);

    // Sibling order is left to the file system, so the exact sequence is not compared: the
    // multiset proves completeness and `isPreOrder` proves the shape of the walk.
    const auto paths = scan(tree.root(), "*.mp3");
    std::multiset<std::string> expected;
    for (const char* f : {"1.mp3", "2.mp3", "a/1.mp3", "a/2.mp3", "a/x/1.mp3", "a/x/deep/1.mp3",
                          "a/x/deep/2.mp3", "a/y/1.mp3", "b/1.mp3", "b/z/1.mp3", "b/z/2.mp3", "b/z/3.mp3"})
        expected.insert(tree.path(f));
    EXPECT_EQ(asSet(paths), expected);
    EXPECT_TRUE(isPreOrder(paths));
    // The top folder's own files lead.
    EXPECT_EQ(folderOf(paths[0]), tree.root() + "/");
    EXPECT_EQ(folderOf(paths[1]), tree.root() + "/");
}

TEST(TrackScan, MasksIgnoreAsciiCaseAndOnlyTheWholeNameCounts) {
    TempTree tree;
    // "a.wav" and "A.WAV" must exist side by side, so this needs a temporary directory on a
    // case-sensitive file system.
    for (const char* f :
         {"song.MP3", "b.Mp3", "c.mp3", "a.wav", "A.WAV", "d.Wav", "e.mp3x", "f.wav.bak", "mp3", "g.mp"})
        tree.file(f);
    auto names = [&](const std::vector<std::string>& paths) {
        std::set<std::string> result;
        // The extra 1 skips the slash after the root, leaving the name relative to the tree.
        for (const auto& p : paths) result.insert(p.substr(tree.root().size() + 1));
        return result;
    };
    EXPECT_EQ(names(scan(tree.root(), "*.mp3")), (std::set<std::string>{"song.MP3", "b.Mp3", "c.mp3"}));
    EXPECT_EQ(names(scan(tree.root(), "*.Wav")), (std::set<std::string>{"a.wav", "A.WAV", "d.Wav"}));
}

// The leading dot matters for folders only: the matching file inside ".hidden" must be missing,
// while dot files in the root and in a visible folder are reported.
TEST(TrackScan, HiddenFoldersAreNotEnteredButHiddenFilesAreListed) {
    TempTree tree;
    tree.dir(".hidden");
    tree.file(".hidden/inside.mp3");
    tree.file(".dot.mp3");
    tree.dir("shown");
    tree.file("shown/.also.mp3");
    EXPECT_EQ(asSet(scan(tree.root(), "*.mp3")),
              (std::multiset<std::string>{tree.path(".dot.mp3"), tree.path("shown/.also.mp3")}));
}

TEST(TrackScan, FolderNamedLikeATrackIsNotListedButItsContentsAre) {
    TempTree tree;
    // The folder's own name matches the mask, so the entry's type has to be considered as well as
    // its name.
    tree.dir("x.mp3");
    tree.file("x.mp3/inner.mp3");
    EXPECT_EQ(scan(tree.root(), "*.mp3"), std::vector<std::string>{tree.path("x.mp3/inner.mp3")});
}

TEST(TrackScan, FolderPathGetsExactlyOneSlash) {
    TempTree tree;
    tree.file("a.mp3");
    for (const std::string& folder : {tree.root(), tree.root() + "/"})
        EXPECT_EQ(scan(folder, "*.mp3"), std::vector<std::string>{tree.root() + "/a.mp3"}) << folder;
}

TEST(TrackScan, EmptyFolderMeansTheCurrentDirectory) {
    TempTree tree;
    tree.file("here.mp3");
    // The buffers are filled with NULs and keep their full 4096 bytes, so they are read through
    // `c_str()`, which ends at the first NUL. Appending to the whole string would put the file
    // name after the padding.
    std::string previous(4096, '\0');
    ASSERT_NE(::getcwd(previous.data(), previous.size()), nullptr);
    ASSERT_EQ(::chdir(tree.root().c_str()), 0);
    std::string cwd(4096, '\0');
    // The expected folder is read back from the system instead of taken from `tree.root()`,
    // because `getcwd` returns a path with symbolic links resolved and the two may differ.
    ASSERT_NE(::getcwd(cwd.data(), cwd.size()), nullptr);
    const auto paths = scan("", "*.mp3");
    // The working directory belongs to the whole process, so it is restored before the result is
    // compared.
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    EXPECT_EQ(paths, std::vector<std::string>{std::string(cwd.c_str()) + "/here.mp3"});
}

TEST(TrackScan, LongFolderNameLeavesItsSiblingsPathsAlone) {
    TempTree tree;
    // 255 bytes is the usual limit for one name on Linux file systems. Its siblings and their
    // subfolders would show wrong paths if the long name were not fully removed from the current
    // path after the walk leaves it.
    const std::string longName(255, 'n');
    for (const std::string& d : {std::string("a"), longName, std::string("z")}) {
        tree.dir(d);
        tree.file(d + "/t.mp3");
        tree.dir(d + "/sub");
        tree.file(d + "/sub/u.mp3");
    }
    std::multiset<std::string> expected;
    for (const std::string& d : {std::string("a"), longName, std::string("z")}) {
        expected.insert(tree.path(d + "/t.mp3"));
        expected.insert(tree.path(d + "/sub/u.mp3"));
    }
    const auto paths = scan(tree.root(), "*.mp3");
    EXPECT_EQ(asSet(paths), expected);
    EXPECT_TRUE(isPreOrder(paths));
}

TEST(TrackScan, EachFolderIsReadOnceUnderTheFirstPathThatReachesItSoCyclesEndToo) {
    TempTree tree;
    tree.dir("a");
    tree.file("a/in-a.mp3");
    tree.link("..", "a/up");          // back to the scanned folder: a cycle
    tree.link(".", "a/self");         // a cycle of one
    tree.link(tree.root(), "a/abs");  // the same cycle by an absolute path
    tree.dir("b");
    tree.link("../c", "b/to-c");  // not a cycle, but c again
    tree.dir("c");
    tree.file("c/in-c.mp3");
    tree.link("c", "c-again");

    const auto paths = scan(tree.root(), "*.mp3");
    ASSERT_EQ(paths.size(), 2u);
    // Folder c can be reached by three names and the listing order decides which comes first, so
    // any one of them is accepted, but only one in total. The file in a has a single acceptable
    // path, since the links inside a lead only to folders already being read.
    const std::set<std::string> cPaths = {tree.path("b/to-c/in-c.mp3"), tree.path("c/in-c.mp3"),
                                          tree.path("c-again/in-c.mp3")};
    EXPECT_EQ(std::count(paths.begin(), paths.end(), tree.path("a/in-a.mp3")), 1);
    EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [&](const auto& p) { return cPaths.count(p) > 0; }),
              1);
}

// Nineteen folders, each linking twice to the next, with one track at the bottom: 2^19 paths to it.
TEST(TrackScan, LinkBombListsItsOneTrackOnceUnderTheWalksFirstPath) {
    TempTree tree;
    constexpr int kFolders = 19;
    tree.dir("real");
    tree.dir("bomb");
    for (int i = 1; i <= kFolders; ++i) tree.dir("real/f" + std::to_string(i));
    for (const char* link : {"a", "b"}) tree.link("../real/f1", std::string("bomb/") + link);
    // Link targets are relative to the folder holding the link, so "../f2" inside real/f1 means
    // real/f2. The loop stops before the last folder, which holds the track instead of links.
    for (int i = 1; i < kFolders; ++i)
        for (const char* link : {"a", "b"})
            tree.link("../f" + std::to_string(i + 1), "real/f" + std::to_string(i) + "/" + link);
    tree.file("real/f" + std::to_string(kFolders) + "/bottom.mp3");

    // The first path of the walk takes the first link the file system lists at every level.
    std::string first = tree.path("bomb");
    // Level 0 steps from bomb into f1 and level 18 from f18 into f19, so after 19 steps `first`
    // names the folder holding the track.
    for (int level = 0; level < kFolders; ++level) {
        platform::DirectorySearch dir(first);
        ASSERT_TRUE(dir.next());
        first += "/" + std::string(dir.name());
    }
    EXPECT_EQ(scan(tree.path("bomb"), "*.mp3"), std::vector<std::string>{first + "/bottom.mp3"});
}

TEST(TrackScan, PseudoFileSystemsAreNeverEntered) {
    TempTree tree;
    tree.file("real.mp3");
    // Links to the top of each pseudo file system and to a folder deeper inside it are both
    // covered, so recognising only the mount point would not be enough.
    tree.link("/proc", "proc");
    tree.link("/proc/self", "self");
    tree.link("/sys", "sys");
    tree.link("/sys/class", "class");
    EXPECT_EQ(scan(tree.root(), "*.mp3"), std::vector<std::string>{tree.path("real.mp3")});
    // Started in one: nothing is read.
    for (const char* folder : {"/proc", "/sys/class"}) {
        CollectingSink sink;
        // The mask "*" matches every name, so an empty result cannot be due to filtering. The
        // helper also expects such a scan to report success.
        EXPECT_TRUE(scan(folder, "*", sink).empty()) << folder;
    }
}

// The one walk with both masks reports what one walk per mask does, in the same order per mask.
TEST(TrackScan, OneWalkWithTwoMasksEqualsAWalkPerMask) {
    TempTree tree;
    for (const char* d : {"a", "a/x", "b", "b/wav.mp3", "c"}) tree.dir(d);
    for (const char* f : {"1.mp3", "1.wav", "a/2.WAV", "a/2.Mp3", "a/x/3.wav", "b/wav.mp3/4.mp3", "b/5.wav",
                          "b/bad\xff.mp3", "c/6.txt", "7.Wav"})
        tree.file(f);
    tree.link("a", "c/to-a");
    tree.link("..", "a/x/up");

    const std::string_view masks[] = {"*.mp3", "*.Wav"};
    CollectingSink both;
    TrackScan walk(both);
    walk.setYieldInterval({});
    ASSERT_TRUE(walk.scanFolder(tree.root(), masks));
    // Picks out one mask's reports in the order they arrived and compares them with a separate
    // walk. The comparison includes order, which relies on an unchanged tree being listed the same
    // way each time.
    for (std::size_t m = 0; m < 2; ++m) {
        std::vector<std::string> ofMask;
        for (std::size_t i = 0; i < both.paths.size(); ++i)
            if (both.masks[i] == m) ofMask.push_back(both.paths[i]);
        EXPECT_EQ(ofMask, scan(tree.root(), masks[m])) << masks[m];
    }
    // Five names match the first mask in any letter case and four the second... counted once each
    // although c/to-a and a/x/up lead back to folders already reached.
    EXPECT_EQ(both.paths.size(), 9u);
}

TEST(TrackScan, DanglingLinksAreNotFoldersAndDoNotStopTheScan) {
    TempTree tree;
    tree.link("nowhere", "gone");
    tree.link("nowhere.mp3", "gone.mp3");
    // These two links point at each other, so resolving either one fails without ever reaching a
    // file.
    tree.link("loop-b.mp3", "loop-a.mp3");
    tree.link("loop-a.mp3", "loop-b.mp3");
    tree.file("real.mp3");
    // Not folders, so the file pass lists them, as it lists every name matching the mask.
    EXPECT_EQ(asSet(scan(tree.root(), "*.mp3")),
              (std::multiset<std::string>{tree.path("gone.mp3"), tree.path("loop-a.mp3"),
                                          tree.path("loop-b.mp3"), tree.path("real.mp3")}));
}

TEST(TrackScan, UnreadableFolderIsSkippedSilently) {
    TempTree tree;
    tree.dir("locked");
    tree.file("locked/secret.mp3");
    tree.dir("locked/sub");
    tree.file("locked/sub/deeper.mp3");
    tree.dir("open");
    tree.file("open/a.mp3");
    // Done only after the contents exist. Mode 0 removes search permission as well as read
    // permission, so "locked/sub" cannot be reached either, although its own mode is untouched.
    ASSERT_EQ(::chmod(tree.path("locked").c_str(), 0), 0);
    // Permissions do not bind root, so run the scan as nobody then.
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        // The unprivileged user must be able to enter the root folder, or the scan would find
        // nothing at all, not even "open/a.mp3".
        ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
        ASSERT_EQ(::seteuid(65534), 0);
    }
    const auto paths = scan(tree.root(), "*.mp3");
    if (asRoot) {
        // Only the effective user was changed, so the process can still switch back; without this,
        // later tests would run with reduced rights.
        ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_EQ(paths, std::vector<std::string>{tree.path("open/a.mp3")});
}

TEST(TrackScan, ThousandLevelsDeepWithFewDescriptorsAndPathsBeyondPathMax) {
    TempTree tree;
    constexpr int kDepth = 1000;
    const std::string name = "level-of-a-deep-tree";  // 21 bytes a level: the paths pass 4096 bytes
    std::multiset<std::string> expected;
    {
        // mkdir by full path would fail beyond PATH_MAX, so descend by descriptor.
        int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string path = tree.root() + "/";
        for (int i = 0; i < kDepth; ++i) {
            // A side folder at every level keeps the level's directory wanted after its deep child.
            ASSERT_EQ(::mkdirat(fd, "side", 0755), 0);
            const int side = ::openat(fd, "side", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(::openat(side, "t.mp3", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
            ::close(side);
            expected.insert(path + "side/t.mp3");
            ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
            // The child is opened before its parent is closed, so building the tree holds just a
            // few descriptors however deep it gets.
            const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            ASSERT_GE(next, 0);
            fd = next;
            path += name + "/";
        }
        ::close(::openat(fd, "bottom.mp3", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        ::close(fd);
        expected.insert(path + "bottom.mp3");
    }

    // Leave room for far fewer descriptors than levels.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    // The limit caps descriptor numbers, not how many are open, so it has to be set relative to
    // the highest one in use. If that is 5, the limit becomes 106 and numbers 6 to 105 remain, 100
    // for a walk through 1000 levels.
    for (int fd = 0; fd < 1024; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) highest = fd;
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highest + 1 + 100);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto paths = scan(tree.root(), "*.mp3");
    // Restored before the expectations, so the tight limit does not affect the remaining tests.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(paths.size(), expected.size());
    // Compared inside `EXPECT_TRUE` so that a failure does not print paths of up to about 21000
    // bytes.
    EXPECT_TRUE(asSet(paths) == expected);
}

// Every folder is opened and read once per walk, whether the walk reads it or a read-ahead thread hands
// its listing over; where the file system gives no entry types, each entry costs one stat and the list
// is the same.
TEST(TrackScan, EachFolderIsReadOnce_WithoutEntryTypesEachEntryIsStatOnce) {
    TempTree tree;
    for (int a = 0; a < 8; ++a) {
        const std::string artist = "artist" + std::to_string(a);
        tree.dir(artist);
        tree.file(artist + "/cover.jpg");
        for (int b = 0; b < 6; ++b) {
            const std::string album = artist + "/album" + std::to_string(b);
            tree.dir(album);
            for (const char* f : {"/1.mp3", "/2.WAV", "/3.txt", "/4.Mp3"}) tree.file(album + f);
        }
    }
    // The top folder, 8 artists and 48 albums make 57 folders.
    const int folders = 1 + 8 + 8 * 6;
    // 56 folder names, 8 covers and 192 album files make 256 entries, the number of stats expected
    // when types are hidden.
    const int entries = (folders - 1) + 8 + 8 * 6 * 4;  // every name but the top folder's own
    const std::string_view masks[] = {"*.mp3", "*.Wav"};
    const auto walk = [&](bool readAhead, bool hideTypes, platform::DirectoryProbe& probe) {
        probe.hideTypes = hideTypes;
        CollectingSink sink;
        TrackScan scan(sink);
        scan.setYieldInterval({});
        scan.setProbe(&probe);
        if (readAhead) scan.setReadAhead({});  // from the first folder on, as on a cold disk
        EXPECT_TRUE(scan.scanFolder(tree.root(), masks));
        return sink.paths;
    };
    platform::DirectoryProbe plain;
    const auto expected = walk(false, false, plain);
    // Three of the four files in each album match a mask, in whatever letter case, so 48 albums
    // give 144 paths. Covers and text files add none.
    ASSERT_EQ(expected.size(), 8u * 6 * 3);
    EXPECT_EQ(plain.opened, folders);
    EXPECT_EQ(plain.stats, 0);
    for (const bool readAhead : {false, true}) {
        for (const bool hideTypes : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "read ahead " << readAhead << ", types hidden " << hideTypes);
            // A new probe for each combination, so that counts from one walk do not run into the
            // next.
            platform::DirectoryProbe probe;
            // Compares vectors, so read-ahead and hidden types may change neither the set of paths
            // nor their order.
            EXPECT_EQ(walk(readAhead, hideTypes, probe), expected);
            EXPECT_EQ(probe.opened, folders);
            // One read that fills, one that finds the end.
            EXPECT_EQ(probe.reads, 2 * folders);
            EXPECT_EQ(probe.stats, hideTypes ? entries : 0);
        }
    }
}

TEST(TrackScan, YieldsWhileWalkingASubtreeWithoutAnyMatch) {
    TempTree tree;
    tree.file("first.mp3");
    tree.dir("quiet");
    for (int i = 0; i < 40; ++i) {
        const std::string d = "quiet/" + std::to_string(i);
        tree.dir(d);
        for (int j = 0; j < 20; ++j) tree.file(d + "/" + std::to_string(j) + ".txt");
    }
    CollectingSink sink;
    int yieldsAfterTheOnlyMatch = 0;
    sink.onYield = [&] {
        // Yields before the match are not counted. Files of a folder come before its subfolders,
        // so "first.mp3" is reported before the walk enters "quiet", and the counted yields cover
        // that subtree.
        if (!sink.paths.empty()) ++yieldsAfterTheOnlyMatch;
        return true;
    };
    scan(tree.root(), "*.mp3", sink);
    EXPECT_EQ(sink.paths, std::vector<std::string>{tree.path("first.mp3")});
    // 840 entries and 41 folders without a match: the window must be let in many times meanwhile.
    EXPECT_GE(yieldsAfterTheOnlyMatch, 10);
}

TEST(TrackScan, StopsAtOnceWhenYieldSaysSo) {
    TempTree tree;
    for (int i = 0; i < 1000; ++i) tree.file(std::to_string(i) + ".mp3");
    CollectingSink sink;
    std::size_t seenAtStop = 0;
    sink.onYield = [&] {
        seenAtStop = sink.paths.size();
        return false;
    };
    // Driven directly because the `scan` helper expects `scanFolder` to return true, and here it
    // must return false.
    TrackScan scan(sink);
    scan.setYieldInterval({});
    EXPECT_FALSE(scan.scanFolder(tree.root(), "*.mp3"));
    // The three checks together define stopping at once: yield is not asked again after saying no,
    // no file is reported after that answer, and the answer came before all 1000 files had been
    // listed.
    EXPECT_EQ(sink.yields, 1);
    EXPECT_EQ(sink.paths.size(), seenAtStop);
    EXPECT_LT(seenAtStop, 1000u);
}

}  // namespace
}  // namespace quillfen::tracklist::testing
