#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillfen::tracklist::testing {

// A scratch folder tree made by a test and removed with everything in it afterwards. Paths given to
// the helpers are relative to root() and are raw bytes.
class TempTree {
  public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qf-tracklist-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        root_ = pattern;
    }
    ~TempTree() {
        // Folders are moved up into the top one before they are emptied, so paths deeper than PATH_MAX
        // and trees deeper than the descriptor limit go too; permissions a test took away are restored.
        const int top = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) return;
        std::vector<std::string> flat = {"."};
        for (std::size_t i = 0; i < flat.size(); ++i) {
            ::fchmodat(top, flat[i].c_str(), 0700, 0);
            const int fd = ::openat(top, flat[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) continue;
            std::vector<std::pair<std::string, bool>> children;
            if (DIR* dir = ::fdopendir(::dup(fd))) {
                while (const dirent* e = ::readdir(dir)) {
                    const std::string name = e->d_name;
                    if (name != "." && name != "..") children.emplace_back(name, e->d_type == DT_DIR);
                }
                ::closedir(dir);
            }
            for (const auto& [name, isDir] : children) {
                if (isDir) {
                    std::string moved = "~flat" + std::to_string(flat.size());
                    if (::renameat(fd, name.c_str(), top, moved.c_str()) == 0)
                        flat.push_back(std::move(moved));
                } else {
                    ::unlinkat(fd, name.c_str(), 0);
                }
            }
            ::close(fd);
        }
        for (std::size_t i = 1; i < flat.size(); ++i) ::unlinkat(top, flat[i].c_str(), AT_REMOVEDIR);
        ::close(top);
        ::rmdir(root_.c_str());
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The tree's absolute path, without a trailing '/'.
    const std::string& root() const { return root_; }
    std::string path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

    void dir(std::string_view relative) const {
        EXPECT_EQ(::mkdir(path(relative).c_str(), 0755), 0) << relative;
    }
    void file(std::string_view relative) const {
        const int fd = ::open(path(relative).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << relative;
        if (fd >= 0) ::close(fd);
    }
    void link(std::string_view target, std::string_view relative) const {
        EXPECT_EQ(::symlink(std::string(target).c_str(), path(relative).c_str()), 0) << relative;
    }

  private:
    std::string root_;
};

}  // namespace quillfen::tracklist::testing
