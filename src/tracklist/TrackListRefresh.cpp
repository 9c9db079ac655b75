#include "tracklist/TrackListRefresh.h"

#include <functional>
#include <utility>

#include "platform/PathText.h"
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

// Feeds one run's finds to the list and lets the window's events in at each yield; stops the walk once
// a newer run has started or the refresh was cancelled meanwhile. The first finds are shown at once,
// later ones about twice a second: a stock list view lays out all its rows on every insertion (some 40 ns
// a row, two passes), which at every yield made the refresh twice as slow on 150,000 entries.
class ListFiller final : public TrackScanSink {
  public:
    ListFiller(TrackListModel& list, RefreshHost& host, std::chrono::nanoseconds flushInterval,
               std::function<bool()> stillCurrent)
        : list_(list),
          host_(host),
          flushInterval_(flushInterval),
          lastFlush_(std::chrono::steady_clock::now()),
          stillCurrent_(std::move(stillCurrent)) {}

    void found(std::string_view folder, std::string_view name, std::size_t mask) override {
        if (mask == kHeldMask)
            list_.hold(folder, name);
        else
            list_.append(folder, name);
    }
    bool yield() override {
        if (list_.queued() > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (list_.count() == 0 || now - lastFlush_ >= flushInterval_) {
                list_.flush();
                lastFlush_ = now;
            }
        }
        host_.processEvents();
        return stillCurrent_();
    }

  private:
    TrackListModel& list_;
    RefreshHost& host_;
    std::chrono::nanoseconds flushInterval_;
    std::chrono::steady_clock::time_point lastFlush_;
    std::function<bool()> stillCurrent_;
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
    ListFiller filler(list_, host_, yieldInterval_ * kYieldsPerFlush, stillCurrent);
    TrackScan scan(filler);
    scan.setYieldInterval(yieldInterval_);
    scan.setReadAhead(readAheadAfter_, &readAheadThreads_);
    scan.setRecord(record.get());
    if (scanning_) scanning_->stopReadAhead();  // an older run, abandoned from its next yield on
    scanning_ = &scan;
    const bool complete = scan.scanFolder(folder, kMasks);
    if (scanning_ == &scan) scanning_ = nullptr;
    if (!complete) return;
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
    host_.setStatus(countText(list_.count()));
}

QString countText(int count) {
    return QStringLiteral("Found: ") + QString::number(count) + QStringLiteral(" tracks.  ");
}

void TrackListRefresh::cancel() {
    cancelled_ = true;
    if (scanning_) scanning_->stopReadAhead();
}

bool TrackListRefresh::running() const { return depth_ > 0; }

}  // namespace quillfen::tracklist
