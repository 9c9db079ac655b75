#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Background.h"
#include "platform/DirectorySearch.h"
#include "platform/ThreadSafety.h"
#include "platform/UniqueFd.h"

namespace quillfen::tracklist {

// One folder's entries of one mask, as a fresh walk lists them.
struct ListSegment {
    std::string folder;  // ending in '/'
    bool wav = false;
    std::vector<std::string> names;  // in the file system's order
    friend bool operator==(const ListSegment&, const ListSegment&) = default;
};
// The whole list, every MP3 segment in walk order, then every WAV one.
using ListSegments = std::vector<ListSegment>;

// Rows [row, row + rows) of the list before an update become the entries of `segments`.
struct ListEdit {
    std::size_t row = 0, rows = 0;
    ListSegments segments;
};
// What changed in the list since the watch's last update, in rows of the list before it: edits in the
// order of their rows, none overlapping. `whole`: the one edit is the whole list, which replaces whatever
// the rows were (the first list of a watch that did not follow on from a walk, or one asked for again).
struct ListUpdate {
    std::vector<ListEdit> edits;
    std::size_t rowsBefore = 0;
    bool whole = false;
    bool subfoldersChanged = false;  // the watched folder's own subfolders changed
};

// The inotify events a folder's watch asks for (the benchmark measures the kernel's cost of them alone).
std::uint32_t folderWatchMask();

// A subfolder as its parent's listing names it, with the folder it leads to.
struct Subfolder {
    std::string name;
    platform::DirectoryId id;
    friend bool operator==(const Subfolder&, const Subfolder&) = default;
};

// What a refresh's walk met, so that a folder watch follows the tree from there without reading it
// again: every folder the walk read, in its order, each watched before it was read (so that nothing that
// changes after its listing goes unheard).
class WalkRecord {
  public:
    struct Folder {
        platform::DirectoryId id;
        int wd = -1;                        // -1: not watched
        std::string entries;                // as listing::read keeps them, with the masks "*.mp3", "*.Wav"
        std::vector<Subfolder> subfolders;  // every one the listing names whose identity is known
    };

    // `watchLimit`: watches beyond it fail as if the kernel ran out.
    explicit WalkRecord(std::size_t watchLimit = SIZE_MAX);
    WalkRecord(const WalkRecord&) = delete;
    WalkRecord& operator=(const WalkRecord&) = delete;

    // Any thread: watches the folder open in `dir` (at `path`); returns the watch, or -1 when it cannot
    // be watched (a network or FUSE file system, or no watches left).
    int watch(const platform::DirectorySearch& dir, const std::string& path, dev_t device) EXCLUDES(mutex_);
    // The walk's thread: a folder read, after the one added before it.
    Folder& add(platform::DirectoryId id, int wd) {
        folders_.push_back({id, wd, {}, {}});
        return folders_.back();
    }
    std::vector<Folder>& folders() { return folders_; }

  private:
    friend class FolderWatch;

    const std::size_t watchLimit_;
    Mutex mutex_;
    platform::UniqueFd inotify_ GUARDED_BY(mutex_);
    std::size_t watches_ GUARDED_BY(mutex_) = 0;
    std::vector<std::pair<dev_t, bool>> remote_ GUARDED_BY(mutex_);  // per device: whether changes go unheard
    std::string lagging_ GUARDED_BY(mutex_);                         // the first folder not watched
    std::vector<int> added_ GUARDED_BY(mutex_);                      // every watch added
    bool handedOver_ GUARDED_BY(mutex_) = false;                     // to a folder watch, with inotify_
    std::vector<Folder> folders_;  // the walk's thread's until the record is handed over
};

// Keeps the list a fresh walk of a folder's tree would give, while the tree changes. A worker thread
// watches every folder of the walk with inotify, one watch per folder (fanotify would take one mark for a
// whole file system, but wants CAP_SYS_ADMIN, which a desktop player does not have), and keeps each
// folder's listing. Events are gathered per folder until it has been quiet for a moment (or has kept
// changing for a while); only the folders that changed are read again, and the list is then made from
// the kept listings by the walk's own rules; what is sent is only the rows of the folders that changed.
// Files being written (created and not closed since) are left out until closed. The queue is read in
// batches a few milliseconds apart: woken for every event, the worker spent some 7 µs per event. All
// file-system work happens on the worker; results arrive on the thread that owns this object.
class FolderWatch : public QObject {
    Q_OBJECT
  public:
    struct Options {
        std::chrono::milliseconds quiet{40};         // a folder this long without events is read again
        std::chrono::milliseconds most{250};         // one that keeps changing is read at least this often
        std::chrono::milliseconds slowPace{10'000};  // folders without a watch are read this often
        std::size_t watchLimit = SIZE_MAX;           // watches beyond this fail as if the kernel ran out
    };

    explicit FolderWatch(QObject* parent = nullptr);
    FolderWatch(Options options, QObject* parent = nullptr);
    // Stops and joins the worker; nothing it found arrives afterwards.
    ~FolderWatch() override;
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Follows the tree of `folder` (a path; empty: the process's current directory) from now on. The
    // first listing arrives once the worker has walked it; later ones when something changed.
    void start(std::string folder);
    // The same from what a walk of it met (see TrackScan::setRecord): nothing is read again but what
    // changed since; a listing arrives only then.
    void start(std::string folder, std::shared_ptr<WalkRecord> record);
    const Options& options() const { return options_; }
    // Follows nothing; a listing on its way is dropped.
    void stop();
    bool watching() const { return watching_; }

    // Folders without a watch are read again now (the window was activated).
    void rereadUnwatched();
    // The next update is the whole list (the receiver's rows are not the list the updates build on).
    void resend();
    // As if the kernel's event queue had overflowed: every folder is read again.
    void simulateOverflow();

    // Watches held by the worker now (for tests and the benchmark).
    std::size_t watchCount() const { return watchCount_.load(); }
    // Passes the worker has made (each reads what changed and, if anything did, sends a listing).
    std::uint64_t passes() const { return passes_.load(); }
    // Folder reads the worker has made since start().
    std::uint64_t folderReads() const { return folderReads_.load(); }

  signals:
    // How the list last sent (or the walk's) becomes the list a fresh walk gives now.
    void listed(std::shared_ptr<const quillfen::tracklist::ListUpdate> update);
    // The folder at `path` cannot be watched: its part of the list may lag. Once per start().
    void lagging(const QString& path);

  private:
    using Child = Subfolder;
    struct Folder {
        int wd = -1;
        bool listed = false;
        bool dirty = false;
        bool unwatched = false;
        bool contentEvent = false;       // since the last read, an event other than its own attributes'
        int access = -1;                 // R_OK | X_OK as far as granted at the last read; -1: not known
        std::uint32_t mp3 = 0, wav = 0;  // tracks of each mask in `entries`
        std::chrono::steady_clock::time_point firstEvent, lastEvent;
        std::string entries;  // as listing::read keeps them
        std::vector<Child> subfolders;
        std::unordered_set<std::string> created;  // files created and not closed since
    };
    // A folder of the list last sent, in walk order.
    struct Placed {
        platform::DirectoryId id;
        std::string path;
        std::uint32_t mp3 = 0, wav = 0;
    };
    // What the worker tells the window: a listing, or else the folder that lags.
    struct Told {
        std::uint64_t generation = 0;
        std::shared_ptr<const ListUpdate> update;
        QString lagging;
    };
    struct Command {
        std::uint64_t generation = 0;
        std::string folder;  // empty with `stop`
        bool stop = false;
        std::shared_ptr<WalkRecord> record;
    };

    void work(std::stop_token stop);
    void reset();
    // Takes the folders, watches and events of a walk's record as if a pass had read them.
    void adopt(WalkRecord& record) EXCLUDES(record.mutex_);
    void tellLag(const std::string& path);
    void tell(Told&& told);
    void readEvents();
    // `content`: by anything but a change of the folder's own attributes.
    void markDirty(const platform::DirectoryId& id, Folder& folder, std::chrono::steady_clock::time_point now,
                   bool content = true);
    // Whether a dirty folder is due to be read, and how long until the first one is otherwise.
    bool due(std::chrono::steady_clock::time_point now, std::chrono::milliseconds& wait) const;
    struct PassReads {
        bool everything = false;
        std::unordered_set<platform::DirectoryId, platform::DirectoryIdHash> visited;
        std::unordered_set<platform::DirectoryId, platform::DirectoryIdHash> changed;  // their tracks
    };
    // The folders of the list in walk order, from the kept listings. With `reads`, the folders that are
    // due are read first and new ones watched; without, nothing is read and folders not kept are left out.
    std::vector<Placed> order(PassReads* reads);
    // Walks the kept listings, reading the folders that are due; sends what changed.
    void pass(bool everything);
    void count(Folder& folder);
    // Whether the subfolder `name` of `folder` has a watch of its own.
    bool watchedChild(const Folder& folder, std::string_view name) const;
    // The edits that make the list of `before` that of `after`; `changed`: folders read whose listing
    // changed. Empty when nothing did.
    std::vector<ListEdit> edits(
        const std::vector<Placed>& before, const std::vector<Placed>& after,
        const std::unordered_set<platform::DirectoryId, platform::DirectoryIdHash>& changed) const;
    // Reads `dir`, open at `path`, into `folder`; true when its tracks changed.
    bool read(platform::DirectorySearch& dir, const std::string& path, platform::DirectoryId id,
              Folder& folder);
    void watch(const platform::DirectorySearch& dir, const std::string& path, platform::DirectoryId id,
               Folder& folder);
    void wake();

    const Options options_;
    platform::UniqueFd inotify_;
    platform::UniqueFd wakeFd_;  // an eventfd: commands and the end
    Mutex mutex_;
    std::vector<Command> commands_ GUARDED_BY(mutex_);
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<bool> overflow_{false};
    std::atomic<bool> rereadUnwatched_{false};
    std::atomic<bool> resend_{false};
    std::atomic<std::size_t> watchCount_{0};
    std::atomic<std::uint64_t> passes_{0};
    std::atomic<std::uint64_t> folderReads_{0};
    bool watching_ = false;
    const std::shared_ptr<platform::Mailbox<Told>> told_;

    // Worker's own.
    std::uint64_t workGeneration_ = 0;
    std::string root_;
    bool active_ = false;
    bool toldLag_ = false;
    bool sentOnce_ = false;
    std::unordered_map<platform::DirectoryId, Folder, platform::DirectoryIdHash> folders_;
    std::unordered_set<platform::DirectoryId, platform::DirectoryIdHash> dirtyIds_;
    std::size_t unwatchedCount_ = 0;
    std::chrono::steady_clock::time_point lastPass_;
    std::unordered_map<int, platform::DirectoryId> byWd_;
    std::vector<dev_t> pseudoDevices_;
    std::vector<Child> rootSubfolders_;
    std::vector<Placed> placed_;                             // the list last sent (or the walk's)
    std::chrono::steady_clock::time_point readEventsAfter_;  // the queue rests until then
    std::shared_ptr<WalkRecord> adopted_;  // the record the folders came from, until the next start
    std::chrono::steady_clock::time_point lastSlowRead_;

    std::jthread worker_;  // last member: joined before the rest goes
};

}  // namespace quillfen::tracklist
