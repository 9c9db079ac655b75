/*
 * Gives a test a temporary folder to fill and a way to change the working folder for a while, both
 * undone by destructors. The tree's root is made once with its links resolved, and the helpers
 * create entries below it from relative paths. Problems are reported as test failures without
 * throwing, so a test runs on after one.
 */
#include "TempTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

namespace quillfen::testing {

TempTree::TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qf-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    char real[PATH_MAX];
    root_ = ::realpath(pattern.c_str(), real) ? real : pattern;
}

TempTree::~TempTree() {
    // The root is empty when the constructor could not make the folder, and there is nothing to
    // remove.
    if (root_.empty()) return;
    // Folders are moved up into the top one before they are emptied, so paths deeper than PATH_MAX and
    // trees deeper than the descriptor limit go too; permissions a test took away are restored.
    const int top = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return;
    // This list grows while the loop below walks it, hence the index instead of iterators.
    std::vector<std::string> flat = {"."};
    for (std::size_t i = 0; i < flat.size(); ++i) {
        ::fchmodat(top, flat[i].c_str(), 0700, 0);
        // The mode is restored just before this, since a folder without read permission could not
        // be opened.
        const int fd = ::openat(top, flat[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        // Names are collected first, so that the folder is not changed while it is being read.
        std::vector<std::pair<std::string, bool>> children;
        // closedir() closes the descriptor it was given; the duplicate keeps the original open for
        // the renames and removals below.
        if (DIR* dir = ::fdopendir(::dup(fd))) {
            while (const dirent* e = ::readdir(dir)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") children.emplace_back(name, e->d_type == DT_DIR);
            }
            ::closedir(dir);
        }
        for (const auto& [name, isDir] : children) {
            if (isDir) {
                // For a tree a/b, a becomes ~flat1 and, once that is read, b becomes ~flat2 beside
                // it. Symbolic links are not folders here and are unlinked, not followed.
                std::string moved = "~flat" + std::to_string(flat.size());
                if (::renameat(fd, name.c_str(), top, moved.c_str()) == 0) flat.push_back(std::move(moved));
            } else {
                ::unlinkat(fd, name.c_str(), 0);
            }
        }
        ::close(fd);
    }
    // Entry 0 is the top folder itself, which goes last by its path.
    for (std::size_t i = 1; i < flat.size(); ++i) ::unlinkat(top, flat[i].c_str(), AT_REMOVEDIR);
    ::close(top);
    ::rmdir(root_.c_str());
}

void TempTree::dir(std::string_view relative) const {
    EXPECT_EQ(::mkdir(path(relative).c_str(), 0755), 0) << relative;
}

void TempTree::folder(std::string_view relative) const {
    // For "a/b/c" this makes a and then a/b. Failures are ignored here, because a missing parent
    // makes the last mkdir fail and be reported.
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos;
         slash = relative.find('/', slash + 1))
        ::mkdir(path(relative.substr(0, slash)).c_str(), 0755);
    if (::mkdir(path(relative).c_str(), 0755) != 0 && errno != EEXIST) ADD_FAILURE() << "mkdir " << relative;
}

void TempTree::file(std::string_view relative, std::string_view text) const {
    const int fd = ::open(path(relative).c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << relative;
    if (fd < 0) return;
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size())) << relative;
    ::close(fd);
}

void TempTree::link(std::string_view target, std::string_view relative) const {
    EXPECT_EQ(::symlink(std::string(target).c_str(), path(relative).c_str()), 0) << relative;
}

// Without an argument it stays in the current folder and just comes back to it at the end.
CurrentFolder::CurrentFolder() : saved_(now()) {}

CurrentFolder::CurrentFolder(const std::string& folder) : saved_(now()) {
    EXPECT_EQ(::chdir(folder.c_str()), 0) << folder;
}

CurrentFolder::~CurrentFolder() {
    // The saved path is empty when the folder could not be read, and then no return is tried.
    if (!saved_.empty() && ::chdir(saved_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << saved_;
}

std::string CurrentFolder::now() {
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

}  // namespace quillfen::testing
