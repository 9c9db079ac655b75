#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>

#include <atomic>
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

// What a walk's directory reads come to, for tests: counted, and the entries' types taken away as on a
// file system that gives none. Safe to share between threads.
struct DirectoryProbe {
    std::atomic<int> opened{0};  // directories opened
    std::atomic<int> reads{0};   // getdents64 calls
    std::atomic<int> stats{0};   // stat calls on entries
    bool hideTypes = false;      // every entry's type reads DT_UNKNOWN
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
    explicit DirectorySearch(const char* path, DirectoryProbe* probe = nullptr);
    explicit DirectorySearch(const std::string& path, DirectoryProbe* probe = nullptr)
        : DirectorySearch(path.c_str(), probe) {}
    // The same for a path of any length (see openAnyLength).
    static DirectorySearch openAnyLength(const std::string& path, DirectoryProbe* probe = nullptr);
    // Reads the directory open as `fd` (O_RDONLY | O_DIRECTORY) from where its offset stands.
    explicit DirectorySearch(UniqueFd fd) : DirectorySearch(std::move(fd), 0, nullptr) {}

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
    unsigned char type() const {
        return entry_ && !(probe_ && probe_->hideTypes) ? entry_->d_type
                                                        : static_cast<unsigned char>(DT_UNKNOWN);
    }

    // Whether the current entry is a directory; a symbolic link to a directory counts, a dangling link
    // does not. Answered from the entry's type where the file system gives one; an unknown type costs
    // one stat of the entry itself, a link one stat of what it leads to; both are made once per entry,
    // neither mounts an automount point nor asks a network file system's server.
    bool isDirectory();
    // Whether the current entry is a symbolic link (answered as isDirectory() is, by the same stat).
    bool isLink();

    // Opens the child directory `name` (one path component, no '/') of this directory, following a
    // link. The result is not open (error() tells why) when this one is not or the child cannot be
    // opened as a directory.
    DirectorySearch openChild(const char* name) const;

    // This directory's (st_dev, st_ino); nullopt when not open or fstat fails. One fstat per call.
    std::optional<DirectoryId> id() const;

    // Closes the directory; the object is then not open. Idempotent.
    void close();

  private:
    DirectorySearch(UniqueFd fd, int error, DirectoryProbe* probe);
    void resolve();

    static constexpr std::size_t kBufferBytes = 32 * 1024;

    UniqueFd fd_;
    int error_ = 0;
    std::unique_ptr<char[]> buffer_;  // of getdents64, allocated by the first next()
    std::size_t position_ = 0;
    std::size_t filled_ = 0;
    dirent64* entry_ = nullptr;
    signed char isDirectory_ = -1;  // of entry_: -1 unknown yet, else 0 or 1
    bool isLink_ = false;           // of entry_, once isDirectory_ is known
    DirectoryProbe* probe_ = nullptr;
};

// open(2) for a path of any length: one beyond the system's limit is opened a folder at a time, each
// part relative to the folder descriptor before it, as the walk that listed it did. Returns the new
// descriptor, or none with errno set.
UniqueFd openAnyLength(const std::string& path, int flags);

// The process's current directory as the system reports it (bytes, no length limit); empty when it
// cannot say.
std::string currentDirectory();

}  // namespace quillfen::platform
