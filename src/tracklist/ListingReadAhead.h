#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/DirectorySearch.h"
#include "platform/ThreadSafety.h"

namespace quillfen::tracklist {

class WalkRecord;

// Reads folder listings ahead of a walk on a few threads, so that a cold disk's waits overlap, and hands
// each listing to the walk, which then reads no folder a thread has read. Only when listings are read
// changes, never what the walk lists or in which order: the walk decides by each folder's identity
// whether it enters it. From the folders submitted, the threads go on depth first into their plain
// subfolders (not links), each real folder once, in the walk's order as far as a stack of pending
// folders gives it. Threads start with the first submit().
class ListingReadAhead {
  public:
    // A folder read by a thread: its identity, the watch put on it before it was read (-1: none) and its
    // entries as listing::read keeps them.
    struct Listing {
        platform::DirectoryId id;
        int wd = -1;
        std::string entries;
    };
    enum class Taken {
        kRead,     // here it is
        kFailed,   // it cannot be read: not a folder (any more), or on a pseudo file system
        kNotRead,  // no thread has it: the walk reads it itself
        kStopped,  // the waiting callback said to stop
    };

    // `pseudoDevices`: folders on these devices are not read. `masks` sort the entries as the walk's do.
    // `alive`, when given, counts the threads running (it must outlive this object); `probe` and
    // `record`, when given, see every read and watch every folder before it is read.
    ListingReadAhead(std::vector<dev_t> pseudoDevices, std::vector<std::string> masks, unsigned threads,
                     std::atomic<int>* alive = nullptr, platform::DirectoryProbe* probe = nullptr,
                     WalkRecord* record = nullptr);
    // Stops and joins the threads; a thread in the middle of a read finishes that read first.
    ~ListingReadAhead();
    ListingReadAhead(const ListingReadAhead&) = delete;
    ListingReadAhead& operator=(const ListingReadAhead&) = delete;

    // The subfolders that the walk enters next, in its order: `entries` as listing::read keeps them
    // (only plain folders are taken), below `folder` (a path ending in '/'). They are read before
    // anything pending.
    void submit(std::string_view folder, std::string_view entries);

    // Which folder `path` (a submitted folder or a plain subfolder of one read, without a trailing '/')
    // turned out to be: kRead with its identity, for listing(); kFailed; kNotRead when no thread took it
    // (it never will). While a thread reads it, waits, calling waiting() about every `interval`; kStopped
    // when that returns false.
    Taken identify(const std::string& path, platform::DirectoryId& id, std::chrono::nanoseconds interval,
                   const std::function<bool()>& waiting) EXCLUDES(mutex_);
    // The listing of folder `id`, which the walk enters now: kRead when a thread read it (under any path);
    // kNotRead when none did, and then none will: the walk reads it itself. Waits as identify() does.
    Taken listing(platform::DirectoryId id, Listing& out, std::chrono::nanoseconds interval,
                  const std::function<bool()>& waiting) EXCLUDES(mutex_);
    // The walk does not enter folder `id`: its listing, if read, is dropped.
    void drop(platform::DirectoryId id) EXCLUDES(mutex_);

    // Drops what is queued and tells the threads to end after their current read; does not wait.
    void stop() EXCLUDES(mutex_);
    // Whether any of its threads is still running.
    bool running() const { return running_ > 0; }

  private:
    enum class State { kQueued, kReading, kDone, kFailed };
    struct Path {
        State state = State::kQueued;
        platform::DirectoryId id;
    };
    enum class IdState { kReading, kListed, kTaken, kWalk };

    void push(std::string_view folder, std::string_view entries) EXCLUDES(mutex_);
    void work(std::stop_token stop) EXCLUDES(mutex_);
    void read(const std::string& path, std::stop_token& stop) EXCLUDES(mutex_);
    // Whether what the walk waits for (awaitedPath_ or awaitedId_) is no longer being read.
    bool awaitedSettled() const REQUIRES(mutex_);
    // Waits until awaitedSettled(), or the end; lets go of mutex_ while it calls `waiting`. False when
    // that said to stop.
    bool waitForAwaited(std::chrono::nanoseconds interval, const std::function<bool()>& waiting)
        REQUIRES(mutex_);

    const std::vector<dev_t> pseudoDevices_;
    const std::vector<std::string> masks_;
    const std::vector<std::string_view> maskViews_;  // of masks_
    const unsigned threadCount_;
    platform::DirectoryProbe* const probe_;
    WalkRecord* const record_;
    Mutex mutex_;
    Condition wake_;  // the threads: work, or room for listings
    Condition done_;  // the walk: a read ended
    bool stopped_ GUARDED_BY(mutex_) = false;
    // What the walk waits for, if it does: the path it identifies, the folder whose listing it takes.
    const std::string* awaitedPath_ GUARDED_BY(mutex_) = nullptr;
    std::optional<platform::DirectoryId> awaitedId_ GUARDED_BY(mutex_);
    bool awaitedPath(const std::string& path) const REQUIRES(mutex_) {
        return awaitedPath_ && *awaitedPath_ == path;
    }
    std::vector<std::string> pending_ GUARDED_BY(mutex_);  // the next folder to read at the back
    std::unordered_map<std::string, Path> paths_ GUARDED_BY(mutex_);
    std::unordered_map<platform::DirectoryId, IdState, platform::DirectoryIdHash> ids_ GUARDED_BY(mutex_);
    // Read and not yet taken.
    std::unordered_map<platform::DirectoryId, Listing, platform::DirectoryIdHash> listed_ GUARDED_BY(mutex_);
    std::atomic<int> ownAlive_{0};
    std::atomic<int>& alive_;
    std::atomic<int> running_{0};
    std::vector<std::jthread> threads_;  // last member: joined before the rest goes
};

}  // namespace quillfen::tracklist
