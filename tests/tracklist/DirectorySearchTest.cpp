/*
 * Checks DirectorySearch on real scratch folders: what it lists, how it opens children, how it
 * reports failure and what a move leaves behind. Each test builds its tree before opening the
 * search, then steps with next() and reads the entry it stands on. No test relies on the order in
 * which the system returns names.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "TempTree.h"
#include "platform/DirectorySearch.h"

namespace quillfen::tracklist::testing {
namespace {

using ::quillfen::testing::TempTree;

using platform::DirectorySearch;

// Runs the search to its end, so the caller's next() afterwards tests an exhausted one.
std::map<std::string, bool> listWithDirectoryFlag(DirectorySearch& dir) {
    std::map<std::string, bool> names;
    while (dir.next()) names[std::string(dir.name())] = dir.isDirectory();
    return names;
}

TEST(DirectorySearch, ListsEveryNameOnceWithItsDirectoryTestFollowingLinks) {
    TempTree tree;
    tree.dir("folder");
    tree.file("plain.mp3");
    tree.file(".hidden");
    tree.file("bad\xff\xfe.mp3");
    tree.link("folder", "to-folder");
    tree.link("plain.mp3", "to-file");
    tree.link("nowhere", "dangling");
    // Two links that point at each other never resolve; like the dangling one they must be listed,
    // as no directory.
    tree.link("loop-b", "loop-a");
    tree.link("loop-a", "loop-b");

    DirectorySearch dir(tree.root());
    ASSERT_TRUE(dir.isOpen());
    const std::map<std::string, bool> expected = {
        {"folder", true},           {"plain.mp3", false}, {".hidden", false},
        {"bad\xff\xfe.mp3", false}, {"to-folder", true},  {"to-file", false},
        {"dangling", false},        {"loop-a", false},    {"loop-b", false},
    };
    EXPECT_EQ(listWithDirectoryFlag(dir), expected);  // "." and ".." are not among them
    EXPECT_FALSE(dir.next());
}

TEST(DirectorySearch, ChildOpenedThroughALinkIsTheSameDirectory) {
    TempTree tree;
    tree.dir("folder");
    tree.file("folder/inside.wav");
    tree.link("folder", "to-folder");

    DirectorySearch root(tree.root());
    DirectorySearch direct = root.openChild("folder");
    DirectorySearch linked = root.openChild("to-folder");
    ASSERT_TRUE(direct.isOpen());
    ASSERT_TRUE(linked.isOpen());
    // Checked before comparing, since two empty ids would also be equal.
    ASSERT_TRUE(direct.id().has_value());
    EXPECT_EQ(direct.id(), linked.id());
    EXPECT_NE(direct.id(), root.id());
    // Only the linked search is advanced, which shows that it can be read and not just identified.
    ASSERT_TRUE(linked.next());
    EXPECT_EQ(linked.name(), "inside.wav");
}

TEST(DirectorySearch, FailedOpensReportWhyAndYieldNothing) {
    TempTree tree;
    tree.file("plain.mp3");
    DirectorySearch root(tree.root());

    struct Case {
        const char* name;
        int error;
    };
    // One name does not exist, the other exists but is no folder, so the two errors must differ.
    for (const Case& c : {Case{"missing", ENOENT}, Case{"plain.mp3", ENOTDIR}}) {
        DirectorySearch child = root.openChild(c.name);
        EXPECT_FALSE(child.isOpen()) << c.name;
        EXPECT_EQ(child.error(), c.error) << c.name;
        EXPECT_FALSE(child.next()) << c.name;
        EXPECT_FALSE(child.id().has_value()) << c.name;
    }
    DirectorySearch missing(tree.path("missing"));
    EXPECT_EQ(missing.error(), ENOENT);
}

TEST(DirectorySearch, MovedSearchKeepsItsPlaceAndTheSourceIsClosed) {
    TempTree tree;
    tree.file("a");
    tree.file("b");
    DirectorySearch first(tree.root());
    ASSERT_TRUE(first.next());
    // A copy of its own, as `first` is moved from before the comparison.
    const std::string seen(first.name());
    DirectorySearch second = std::move(first);
    EXPECT_FALSE(first.isOpen());
    ASSERT_TRUE(second.next());
    EXPECT_NE(std::string(second.name()), seen);
    // With two files, the end here shows that the move did not start the listing again.
    EXPECT_FALSE(second.next());
}

}  // namespace
}  // namespace quillfen::tracklist::testing
