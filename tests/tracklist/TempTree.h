#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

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
        // Permissions taken away by a test would stop the removal.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
        }
        std::filesystem::remove_all(root_, ec);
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
