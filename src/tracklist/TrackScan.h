#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/DirectorySearch.h"
#include "tracklist/FolderListing.h"
#include "tracklist/ListingReadAhead.h"

namespace quillfen::tracklist {

class WalkRecord;

// What a scan reports to; knows nothing of the window.
class TrackScanSink {
  public:
    virtual ~TrackScanSink() = default;
    // A file matching masks[mask]: `folder` is its folder's path ending in '/', `name` its name; both
    // are valid only during the call, and every file of a folder is reported before the next folder's.
    virtual void found(std::string_view folder, std::string_view name, std::size_t mask) = 0;
    // Called about every yield interval of scanning; returns false to stop the scan at once.
    virtual bool yield() = 0;
};

// The walk of one folder's tree: depth-first pre-order, a folder's matching files (in the file system's
// order) before its subfolders; folders whose name starts with '.' are not entered. Each real folder
// (by device and inode) is read at most once per walk, under the first path that reaches it, so links
// can neither loop nor multiply the walk; folders on pseudo file systems (proc, sysfs...) are not read.
// Unreadable folders are skipped silently. Depth is bounded by memory only: the descent uses an explicit
// stack and keeps at most a fixed number of directories open. Each folder is read once, by the walk or
// by a read-ahead thread that hands its listing over, and each entry examined once.
class TrackScan {
  public:
    explicit TrackScan(TrackScanSink& sink) : sink_(sink) {}

    // How often yield() is called while scanning; zero calls it at every check (once per directory and
    // every few entries).
    void setYieldInterval(std::chrono::nanoseconds interval) { yieldInterval_ = interval; }

    // Folder listings are read ahead of the walk on a few threads once opening one folder took `after`
    // or longer and the walk had read as many blocks from the disk as it opened folders (a cold tree; zero:
    // from the start). `threads`, when given, counts those threads alive.
    void setReadAhead(std::chrono::nanoseconds after, std::atomic<int>* threads = nullptr) {
        readAheadAfter_ = after;
        readAheadThreads_ = threads;
    }
    // Ends the read-ahead: its threads stop after their current read, without being waited for.
    void stopReadAhead();
    // Tests: every directory read goes through `probe`, which must outlive the scan.
    void setProbe(platform::DirectoryProbe* probe) { probe_ = probe; }
    // Every folder the walk reads is watched before it is read and kept in `record` (which must outlive
    // the scan), for a folder watch to follow the tree from there.
    void setRecord(WalkRecord* record) { record_ = record; }

    // Scans folder (empty: the process's current directory; one '/' is appended unless it ends in one)
    // for files matching any of masks (the first that matches is reported). Returns false when yield()
    // stopped it.
    bool scanFolder(std::string_view folder, std::span<const std::string_view> masks);
    bool scanFolder(std::string_view folder, std::string_view mask) { return scanFolder(folder, {&mask, 1}); }

  private:
    struct Level {
        // Open while subfolders remain to be entered, unless evicted or its listing was read ahead.
        platform::DirectorySearch dir;
        platform::DirectoryId id;
        std::size_t pathLength = 0;  // of the working path at this level, ending in '/'
        std::string subfolders;      // per subfolder: its kind, the name, a NUL
        std::size_t nextSubfolder = 0;
        std::size_t record = 0;  // its folder in record_

        bool hasSubfoldersLeft() const { return nextSubfolder < subfolders.size(); }
    };

    // Reads the level's directory itself; `take` is a listing read ahead to take instead.
    bool readLevel(Level& level, ListingReadAhead::Listing* take);
    bool keep(Level& level, unsigned char kind, std::string_view name);
    void note(std::size_t parent, std::string_view name, const std::optional<platform::DirectoryId>& id);
    std::optional<platform::DirectoryId> idOf(std::size_t parent, const char* name);
    void startReadAhead(std::size_t top);
    bool waitedForTheDisk();
    static long inputBlocks();
    // Whether a folder is to be read: not on a pseudo file system, not read before.
    bool admit(platform::DirectoryId id);
    bool reopen(std::size_t index);
    void limitOpenLevels(std::size_t top);
    bool tick(unsigned cost);

    TrackScanSink& sink_;
    std::chrono::nanoseconds yieldInterval_ = std::chrono::milliseconds(4);
    // A warm open takes microseconds, a cold one a disk's seek or more.
    std::chrono::nanoseconds readAheadAfter_ = std::chrono::milliseconds(1);
    std::atomic<int>* readAheadThreads_ = nullptr;
    long inputBlocksAtStart_ = 0;
    std::size_t opened_ = 0;                       // folders the walk opened itself
    std::unique_ptr<ListingReadAhead> readAhead_;  // once started; stopped when the scan ends
    platform::DirectoryProbe* probe_ = nullptr;
    WalkRecord* record_ = nullptr;
    std::function<bool()> waiting_;  // while a listing is being read ahead: yields
    std::chrono::steady_clock::time_point lastYield_;
    unsigned sinceCheck_ = 0;
    std::string path_;
    std::span<const std::string_view> masks_;
    std::vector<Level> levels_;  // kept between levels so their buffers are reused
    std::vector<dev_t> pseudoDevices_;
    std::unordered_set<platform::DirectoryId, platform::DirectoryIdHash> read_;
};

}  // namespace quillfen::tracklist
