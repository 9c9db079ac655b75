#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/DirectorySearch.h"

namespace quillfen::tracklist {

// Reads folder listings ahead of a walk on a few threads, so that a cold disk's waits overlap: when the
// walk gets to a folder, its listing and inode are already in the system's caches. Only what is in
// memory changes, never what the walk lists or in which order. From the folders submitted, the threads
// go on depth first into their plain subfolders (not links), each real folder once, in the walk's order
// as far as a stack of pending folders gives it. Threads start with the first submit().
class ListingReadAhead {
  public:
    // `pseudoDevices`: folders on these devices are not read. `alive`, when given, counts the threads
    // running (it must outlive this object); otherwise a counter of its own does.
    ListingReadAhead(std::vector<dev_t> pseudoDevices, unsigned threads, std::atomic<int>* alive = nullptr);
    // Stops and joins the threads; a thread in the middle of a read finishes that read first.
    ~ListingReadAhead();
    ListingReadAhead(const ListingReadAhead&) = delete;
    ListingReadAhead& operator=(const ListingReadAhead&) = delete;

    // The subfolders that the walk enters next, in its order: `names` is each name followed by a NUL,
    // below `folder` (a path ending in '/'). They are read before anything pending.
    void submit(std::string_view folder, std::string_view names);
    // Drops what is queued and tells the threads to end after their current read; does not wait.
    void stop();
    // Whether any of its threads is still running.
    bool running() const { return running_ > 0; }

  private:
    void push(std::string_view folder, std::string_view names);
    void work(std::stop_token stop);
    // Reads the folder at `path` unless it is on a pseudo file system or was read; appends its plain
    // subfolders to `subfolders` as submit() takes them.
    void read(const std::string& path, char* buffer, std::size_t size, std::string& subfolders);

    const std::vector<dev_t> pseudoDevices_;
    const unsigned threadCount_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::vector<std::string> pending_;  // the next folder to read at the back
    std::unordered_set<platform::DirectoryId, platform::DirectoryIdHash> read_;
    std::atomic<int> ownAlive_{0};
    std::atomic<int>& alive_;
    std::atomic<int> running_{0};
    std::vector<std::jthread> threads_;  // last member: joined before the rest goes
};

}  // namespace quillfen::tracklist
