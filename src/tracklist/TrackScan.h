#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DirectorySearch.h"

namespace quillfen::tracklist {

// Whether name matches mask, where '*' stands for any run of bytes and '?' for one byte; other bytes
// compare with ASCII case folding only, so the result does not depend on the locale and names need not
// be valid UTF-8.
bool matchesMask(std::string_view name, std::string_view mask);

// What a scan reports to; knows nothing of the window.
class TrackScanSink {
  public:
    virtual ~TrackScanSink() = default;
    // A matching file; path is the full path bytes, valid only during the call.
    virtual void found(std::string_view path) = 0;
    // Called about every yield interval of scanning; returns false to stop the scan at once.
    virtual bool yield() = 0;
};

// The walk of one folder's tree for one mask: depth-first pre-order, a folder's matching files (in the
// file system's order) before its subfolders; folders whose name starts with '.' are not entered; a
// folder reached again through a link while it is on the current descent path is not entered again.
// Unreadable folders are skipped silently. Depth is bounded by memory only: the descent uses an explicit
// stack and keeps at most a fixed number of directories open.
class TrackScan {
  public:
    explicit TrackScan(TrackScanSink& sink) : sink_(sink) {}

    // How often yield() is called while scanning; zero calls it at every check (once per directory and
    // every few entries).
    void setYieldInterval(std::chrono::nanoseconds interval) { yieldInterval_ = interval; }

    // Scans folder (empty: the process's current directory; one '/' is appended unless it ends in one)
    // for files matching mask. Returns false when yield() stopped it.
    bool scanFolder(std::string_view folder, std::string_view mask);

  private:
    struct Level {
        platform::DirectorySearch dir;  // open while subfolders remain to be entered, unless evicted
        // Found out only when needed (an fstat costs as much as an open): a level on the descent path
        // has it, or an open dir to take it from.
        std::optional<platform::DirectoryId> id;
        std::size_t pathLength = 0;  // of the working path at this level, ending in '/'
        std::string subfolders;      // per subfolder: a kind byte, the name, a NUL
        std::size_t nextSubfolder = 0;

        bool hasSubfoldersLeft() const { return nextSubfolder < subfolders.size(); }
        void closeKeepingId();
    };

    bool readLevel(Level& level, std::string_view mask);
    bool onDescentPath(std::size_t top, const platform::DirectoryId& id);
    bool reopen(std::size_t index);
    void limitOpenLevels(std::size_t top);
    bool tick(unsigned cost);

    TrackScanSink& sink_;
    std::chrono::nanoseconds yieldInterval_ = std::chrono::milliseconds(4);
    std::chrono::steady_clock::time_point lastYield_;
    unsigned sinceCheck_ = 0;
    std::string path_;
    std::vector<Level> levels_;  // kept between levels so their buffers are reused
};

}  // namespace quillfen::tracklist
