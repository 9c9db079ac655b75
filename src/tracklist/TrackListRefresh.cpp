#include "tracklist/TrackListRefresh.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <algorithm>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Background.h"
#include "platform/PathText.h"
#include "platform/ThreadSafety.h"
#include "tracklist/FolderWatch.h"
#include "tracklist/TrackListModel.h"
#include "tracklist/TrackScan.h"

namespace quillfen::tracklist {

namespace {

// MP3s are listed as they are found, WAVs held and listed after them: one walk gives the list that a walk
// per mask would.
constexpr std::string_view kMasks[] = {"*.mp3", "*.Wav"};
constexpr std::size_t kHeldMask = 1;
// New rows are shown this many yield intervals apart (about half a second by default).
constexpr int kYieldsPerFlush = 128;
// Held entries queued between two looks at the clock: some 0.3 ms.
constexpr std::size_t kReleaseStep = 4096;
// Found entries listed between two looks at the clock.
constexpr std::size_t kListStep = 512;

// What the walk found between two of its yields: folders and names back to back in one buffer, so that
// a million files cost the walk's thread no allocation each.
struct Finds {
    struct Entry {
        std::size_t folder, folderLength, name, nameLength;
        std::size_t mask;
    };
    std::string text;
    std::vector<Entry> entries;
    std::size_t lastFolder = 0, lastFolderLength = 0;

    void add(std::string_view folder, std::string_view name, std::size_t mask) {
        if (entries.empty() || std::string_view(text).substr(lastFolder, lastFolderLength) != folder) {
            lastFolder = text.size();
            lastFolderLength = folder.size();
            text += folder;
        }
        const std::size_t at = text.size();
        text += name;
        entries.push_back({lastFolder, lastFolderLength, at, name.size(), mask});
    }
};

}  // namespace

// Between one run and its walk's thread. The walk puts what it found and its end; the run takes them. The
// run's waker, a QObject of the run's thread, gets a bare event posted whenever finds arrive, which wakes
// the run's wait for events; it is posted under the lock the run clears it under, so never to a waker gone.
class WalkChannel {
  public:
    // The run's thread, once, before the walk starts.
    void setWaker(QObject* waker) EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        waker_ = waker;
        wakeUp_.arm();
    }
    // The walk's thread.
    void put(Finds&& finds) EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        queue_.push_back(std::move(finds));
        wake();
    }
    void finish(bool complete) EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        ended_ = true;
        complete_ = complete;
        wake();
    }
    bool stopped() const { return stop_.load(std::memory_order_relaxed); }

    // The run's thread. Takes the oldest finds, if any; `ended` once the walk has ended and all its finds
    // are taken, `complete` then whether it walked the whole tree.
    bool take(Finds& into, bool& ended, bool& complete) EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        wakeUp_.arm();
        const bool any = !queue_.empty();
        if (any) {
            into = std::move(queue_.front());
            queue_.pop_front();
        }
        ended = ended_ && queue_.empty();
        complete = complete_;
        return any;
    }
    // The run gives the walk up: no more wake-ups, and the walk stops at its next yield.
    void stop() EXCLUDES(mutex_) {
        stop_ = true;
        const MutexLock lock(mutex_);
        waker_ = nullptr;
        queue_.clear();
    }

  private:
    void wake() REQUIRES(mutex_) {
        // A bare event: a posted call's functor, made here, would be read on the run's thread before its
        // lock is taken.
        if (waker_ != nullptr) wakeUp_.post(waker_);
    }

    Mutex mutex_;
    QObject* waker_ GUARDED_BY(mutex_) = nullptr;
    std::deque<Finds> queue_ GUARDED_BY(mutex_);
    bool ended_ GUARDED_BY(mutex_) = false;
    bool complete_ GUARDED_BY(mutex_) = false;
    platform::WakeUp wakeUp_ GUARDED_BY(mutex_);  // on its way from a wake-up until the next take()
    std::atomic<bool> stop_{false};
};

namespace {

// The run's end of the wake-ups: an event only ends the run's wait; take() reads the finds under the lock.
class WalkWaker final : public QObject {
  public:
    bool event(QEvent* e) override { return e->type() == QEvent::User || QObject::event(e); }
};

// The walk's end of the channel: hands over what was found at every yield.
class ChannelSink final : public TrackScanSink {
  public:
    explicit ChannelSink(WalkChannel& channel) : channel_(channel) {}

    void found(std::string_view folder, std::string_view name, std::size_t mask) override {
        finds_.add(folder, name, mask);
    }
    bool yield() override {
        if (!finds_.entries.empty()) channel_.put(std::exchange(finds_, {}));
        return !channel_.stopped();
    }

  private:
    WalkChannel& channel_;
    Finds finds_;
};

}  // namespace

TrackListRefresh::TrackListRefresh(TrackListModel& list, RefreshHost& host) : list_(list), host_(host) {}

void TrackListRefresh::run() {
    if (cancelled_) return;
    const std::uint64_t me = ++generation_;
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } depth(depth_);
    const auto stillCurrent = [this, me] { return !cancelled_ && generation_ == me; };

    // Read once: a click on another folder during the walk must not mix two folders in one list.
    const std::string folder = host_.selectedFolder();
    host_.setStatus(platform::displayPath(folder));
    list_.clear();
    record_.reset();
    auto record = recordFor_ ? std::make_shared<WalkRecord>(recordFor_->options().watchLimit) : nullptr;

    const auto channel = std::make_shared<WalkChannel>();
    WalkWaker waker;
    channel->setWaker(&waker);
    // Whichever way this run ends, its walk is let go before the waker goes.
    const struct Release {
        WalkChannel& channel;
        ~Release() { channel.stop(); }
    } release{*channel};
    if (walking_) walking_->stop();  // an older run, abandoned from its next yield on
    walking_ = channel;

    std::thread([channel, folder, record, threads = readAheadThreads_, yieldInterval = yieldInterval_,
                 readAheadAfter = readAheadAfter_] {
        ChannelSink sink(*channel);
        TrackScan scan(sink);
        scan.setYieldInterval(yieldInterval);
        scan.setReadAhead(readAheadAfter, threads.get());
        scan.setRecord(record.get());
        const bool complete = scan.scanFolder(folder, kMasks);
        sink.yield();  // the last finds
        channel->finish(complete);
    }).detach();

    // Lists what the walk finds, a batch per turn, between the window's events. The first finds show at
    // once, later ones about twice a second: a stock list view lays out all its rows on every insertion
    // (some 40 ns a row, two passes), which at every turn made the refresh twice as slow on 150,000 entries.
    const auto flushInterval = yieldInterval_ * kYieldsPerFlush;
    auto lastFlush = std::chrono::steady_clock::now();
    Finds finds;
    std::size_t next = 0;  // the first of `finds` not listed yet
    for (;;) {
        bool ended = false, complete = false;
        bool any = next < finds.entries.size();
        if (!any) {
            finds.entries.clear();
            next = 0;
            any = channel->take(finds, ended, complete);
        }
        // A turn lists what it can in its time, the rest in the next: the walk may find faster than the
        // list takes rows in.
        const auto turnEnds = std::chrono::steady_clock::now() + yieldInterval_;
        const std::string_view text(finds.text);
        while (next < finds.entries.size()) {
            for (const std::size_t stop = std::min(finds.entries.size(), next + kListStep); next < stop;
                 ++next) {
                const Finds::Entry& e = finds.entries[next];
                const auto folderPart = text.substr(e.folder, e.folderLength);
                const auto name = text.substr(e.name, e.nameLength);
                if (e.mask == kHeldMask)
                    list_.hold(folderPart, name);
                else
                    list_.append(folderPart, name);
            }
            if (std::chrono::steady_clock::now() >= turnEnds) break;
        }
        ended = ended && next == finds.entries.size();
        if (list_.queued() > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (list_.count() == 0 || now - lastFlush >= flushInterval || ended) {
                list_.flush();
                lastFlush = now;
            }
        }
        if (ended) {
            if (!complete) return;
            break;
        }
        if (any)
            host_.processEvents();
        else
            host_.waitForEvents();
        if (!stillCurrent()) return;
    }
    if (walking_ == channel) walking_.reset();

    // The held WAVs go in steps, with the window's events let in between as during the walk.
    for (auto lastYield = std::chrono::steady_clock::now(); !list_.releaseHeld(kReleaseStep);) {
        if (std::chrono::steady_clock::now() - lastYield < yieldInterval_) continue;
        host_.processEvents();
        if (!stillCurrent()) return;
        lastYield = std::chrono::steady_clock::now();
    }
    list_.flush();
    // Giving back the spare room copies the list's indexes (some 8 ms on a million files, the first
    // time): a stretch of its own.
    host_.processEvents();
    if (!stillCurrent()) return;
    list_.compact();
    record_ = std::move(record);
    host_.showCount(list_.count());
}

void RefreshHost::showCount(int count) { setStatus(countText(count)); }

QString countText(int count) {
    return QStringLiteral("Found: ") + QString::number(count) + QStringLiteral(" tracks.  ");
}

void TrackListRefresh::cancel() {
    cancelled_ = true;
    if (walking_) walking_->stop();
}

bool TrackListRefresh::running() const { return depth_ > 0; }

}  // namespace quillfen::tracklist
