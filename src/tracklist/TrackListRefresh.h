#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quillfen::tracklist {

class FolderWatch;
class TrackListModel;
class WalkChannel;
class WalkRecord;

// What a rescan needs of the window.
class RefreshHost {
  public:
    virtual ~RefreshHost() = default;
    // The path bytes of the folder list's selected entry, read once per refresh; empty when none is
    // selected, and the scan then walks the process's current directory, which is the folder list's
    // current folder.
    virtual std::string selectedFolder() = 0;
    virtual void setStatus(const QString& text) = 0;
    // The refresh is complete with `count` tracks: the status line shows countText(count).
    virtual void showCount(int count);
    // Processes pending window events; any handler, a nested refresh among them, may run inside.
    virtual void processEvents() = 0;
    // The same, but first waits for an event to come when none is pending; the walk's thread posts one
    // to the refresh's thread whenever it has found more.
    virtual void waitForEvents() { processEvents(); }
};

// The status line's text once a refresh has listed `count` tracks.
QString countText(int count);

// The rescan: status line shows the folder, the list is cleared, every "*.mp3" then every "*.Wav" file
// under the folder is listed (one walk; the WAVs in walk order after all MP3s), then the status line
// shows "Found: N tracks.  ". Re-entrant: the newest run wins, and an older one stops as soon as a newer
// one starts. The walk runs on a thread of its own, which nothing waits for: a file system that never
// answers holds only that thread, while the caller's thread lists what it finds and handles events.
class TrackListRefresh {
  public:
    TrackListRefresh(TrackListModel& list, RefreshHost& host);

    // Rescans; returns early, without a count, when a newer run started inside it or it was cancelled.
    void run();
    // Stops a running scan for good (the window is closing): the caller's part at once, the walk's thread
    // at its next yield; later calls of run() do nothing.
    void cancel();
    // Whether a run is on the stack (an abandoned outer run counts until it has returned).
    bool running() const;

    // How often a scan lets the window's events in; what it found is shown at the first yield that has
    // something to show, then every 128 such intervals. Tests use zero: every chance is taken.
    void setYieldInterval(std::chrono::nanoseconds interval) { yieldInterval_ = interval; }
    // When listings are read ahead of the walk (see TrackScan::setReadAhead); a newer run stops the
    // older one's read-ahead as it starts.
    void setReadAheadAfter(std::chrono::nanoseconds after) { readAheadAfter_ = after; }
    // Threads reading ahead for any run, still alive.
    int readAheadThreads() const { return readAheadThreads_->load(); }

    // Each run watches the folders it reads for `watch` (which must outlive this object) and keeps what
    // it met, so that the watch follows on from the walk (FolderWatch::start with takeRecord()).
    void recordFor(const FolderWatch& watch) { recordFor_ = &watch; }
    // What the last run that completed met, from the moment it shows its count; once.
    std::shared_ptr<WalkRecord> takeRecord() { return std::move(record_); }

  private:
    TrackListModel& list_;
    RefreshHost& host_;
    std::uint64_t generation_ = 0;
    int depth_ = 0;
    bool cancelled_ = false;
    std::chrono::nanoseconds yieldInterval_ = std::chrono::milliseconds(4);
    std::chrono::nanoseconds readAheadAfter_ = std::chrono::milliseconds(1);
    // Shared with the walks' threads, which may outlive this object.
    std::shared_ptr<std::atomic<int>> readAheadThreads_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<WalkChannel> walking_;  // the newest run's walk while it runs
    const FolderWatch* recordFor_ = nullptr;
    std::shared_ptr<WalkRecord> record_;
};

}  // namespace quillfen::tracklist
