#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

namespace quillfen::platform::test {

// A temporary folder tree; the process's current directory is put back afterwards, since the folder
// list changes it.
class TempTree {
  public:
    TempTree() {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd)) savedCwd_ = cwd;
        char real[PATH_MAX];
        // The list reports folders as the system does, links resolved.
        if (::realpath(dir_.path().toLocal8Bit().constData(), real)) base_ = real;
    }
    ~TempTree() {
        if (!savedCwd_.empty() && ::chdir(savedCwd_.c_str()) != 0) ADD_FAILURE() << "cannot restore cwd";
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    bool valid() const { return dir_.isValid() && !base_.empty(); }
    const std::string& base() const { return base_; }
    std::string path(const std::string& relative) const { return base_ + "/" + relative; }

    // Makes `relative` and its missing parents.
    void folder(const std::string& relative) const {
        for (size_t slash = relative.find('/'); slash != std::string::npos;
             slash = relative.find('/', slash + 1))
            ::mkdir(path(relative.substr(0, slash)).c_str(), 0755);
        if (::mkdir(path(relative).c_str(), 0755) != 0 && errno != EEXIST)
            ADD_FAILURE() << "mkdir " << relative;
    }
    void file(const std::string& relative, const std::string& text = {}) const {
        std::ofstream(path(relative), std::ios::binary) << text;
    }

    static std::string workingDirectory() {
        char cwd[PATH_MAX];
        return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
    }

  private:
    QTemporaryDir dir_;
    std::string base_;
    std::string savedCwd_;
};

}  // namespace quillfen::platform::test
