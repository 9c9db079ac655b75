#pragma once

#include <string>
#include <string_view>

namespace quillfen::testing {

// A scratch folder tree made by a test and removed with everything in it afterwards, however deep, with
// whatever names and permissions the test left. Paths given to the helpers are relative to root() and
// are raw bytes; a helper that cannot do its part fails the test.
class TempTree {
  public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    bool valid() const { return !root_.empty(); }
    // The tree's absolute path with links resolved (as the system reports folders), no trailing '/'.
    const std::string& root() const { return root_; }
    std::string path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

    // Makes `relative`, whose parent must exist.
    void dir(std::string_view relative) const;
    // Makes `relative` and its missing parents; one that exists already is fine.
    void folder(std::string_view relative) const;
    // Writes a file holding `text` (empty by default).
    void file(std::string_view relative, std::string_view text = {}) const;
    void link(std::string_view target, std::string_view relative) const;

  private:
    std::string root_;
};

// Puts the process's current folder back when it goes: the folder list changes it, the scan reads it.
class CurrentFolder {
  public:
    CurrentFolder();
    // Goes to `folder` too.
    explicit CurrentFolder(const std::string& folder);
    ~CurrentFolder();
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

    // The current folder now, as getcwd gives it; empty when it cannot be told.
    static std::string now();

  private:
    std::string saved_;
};

}  // namespace quillfen::testing
