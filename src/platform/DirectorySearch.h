#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/UniqueFd.h"

namespace quillfen::platform {

// Identity of a directory: two equal ids are the same directory, whatever path or link led to it.
struct DirectoryId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const DirectoryId&, const DirectoryId&) = default;
};

struct DirectoryIdHash {
    std::size_t operator()(const DirectoryId& id) const noexcept {
        return std::hash<std::uint64_t>{}((static_cast<std::uint64_t>(id.device) << 40) ^
                                          static_cast<std::uint64_t>(id.inode));
    }
};

// One open directory read entry by entry in the file system's order, unsorted. Names are raw bytes in
// the file system's encoding (not necessarily UTF-8). Children are opened relative to this directory's
// descriptor, so no path length limit applies below it. Move-only; the descriptor is closed on
// destruction. Not thread-safe; no Qt, no exceptions.
class DirectorySearch {
  public:
    // Not open.
    DirectorySearch() = default;
    // Opens path, absolute or relative to the process's current directory; a link to a directory is
    // followed. Check isOpen() (and error()) afterwards.
    explicit DirectorySearch(const char* path);
    explicit DirectorySearch(const std::string& path) : DirectorySearch(path.c_str()) {}
    // Reads the directory open as `fd` (O_RDONLY | O_DIRECTORY) from where its offset stands.
    explicit DirectorySearch(UniqueFd fd) : DirectorySearch(std::move(fd), 0) {}

    DirectorySearch(DirectorySearch&& other) noexcept;
    DirectorySearch& operator=(DirectorySearch&& other) noexcept;
    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;
    ~DirectorySearch();

    bool isOpen() const { return static_cast<bool>(fd_); }
    // The errno of the failed open (ENOENT, EACCES, ENOTDIR, EMFILE...); 0 when open.
    int error() const { return error_; }
    // The directory's descriptor, owned by this object; -1 when not open.
    int fd() const { return fd_.get(); }

    // Advances to the next entry other than "." and ".."; false at the end, on a read error or when not
    // open. The first call starts the reading (the descriptor alone costs no read buffer until then).
    bool next();
    // The current entry's name; valid until the next call of next() or close().
    std::string_view name() const { return entry_ ? std::string_view(entry_->d_name) : std::string_view(); }

    // The current entry's type as the file system gave it (DT_DIR, DT_REG, DT_LNK, DT_UNKNOWN...).
    unsigned char type() const { return entry_ ? entry_->d_type : static_cast<unsigned char>(DT_UNKNOWN); }

    // Whether the current entry is a directory; a symbolic link to a directory counts, a dangling link
    // does not. Answered from the entry's type where the file system gives one; an unknown type or a
    // link costs one fstatat following links, made on the first call per entry only.
    bool isDirectory();

    // Opens the child directory `name` (one path component, no '/') of this directory, following a
    // link. The result is not open (error() tells why) when this one is not or the child cannot be
    // opened as a directory.
    DirectorySearch openChild(const char* name) const;

    // This directory's (st_dev, st_ino); nullopt when not open or fstat fails. One fstat per call.
    std::optional<DirectoryId> id() const;

    // Closes the directory; the object is then not open. Idempotent.
    void close();

  private:
    DirectorySearch(UniqueFd fd, int error) : fd_(std::move(fd)), error_(error) {}

    static constexpr std::size_t kBufferBytes = 32 * 1024;

    UniqueFd fd_;
    int error_ = 0;
    std::unique_ptr<char[]> buffer_;  // of getdents64, allocated by the first next()
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    dirent64* entry_ = nullptr;
    signed char isDirectory_ = -1;  // of entry_: -1 unknown yet, else 0 or 1
};

// open(2) for a path of any length: one beyond the system's limit is opened a folder at a time, each
// part relative to the folder descriptor before it, as the walk that listed it did. Returns the new
// descriptor, or none with errno set.
UniqueFd openAnyLength(const std::string& path, int flags);

// The process's current directory as the system reports it (bytes, no length limit); empty when it
// cannot say.
std::string currentDirectory();

}  // namespace quillfen::platform
