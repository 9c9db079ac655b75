#include "tracklist/ListingReadAhead.h"

#include <algorithm>

#include "tracklist/FolderListing.h"
#include "tracklist/FolderWatch.h"

namespace quillfen::tracklist {

namespace {

// Folders queued at most; beyond it the ones the walk needs last are dropped (the walk reads them
// itself, only later than it could).
constexpr std::size_t kMaxPending = 1 << 16;
// Listings read and not yet taken at most: the threads wait for the walk beyond it.
constexpr std::size_t kMaxListed = 1 << 14;

}  // namespace

ListingReadAhead::ListingReadAhead(std::vector<dev_t> pseudoDevices, std::vector<std::string> masks,
                                   unsigned threads, std::atomic<int>* alive, platform::DirectoryProbe* probe,
                                   WalkRecord* record)
    : pseudoDevices_(std::move(pseudoDevices)),
      masks_(std::move(masks)),
      maskViews_(masks_.begin(), masks_.end()),
      threadCount_(threads),
      probe_(probe),
      record_(record),
      alive_(alive ? *alive : ownAlive_) {}

ListingReadAhead::~ListingReadAhead() {
    stop();
    threads_.clear();  // joins
}

void ListingReadAhead::submit(std::string_view folder, std::string_view entries) {
    push(folder, entries);
    if (threads_.empty()) {
        for (unsigned i = 0; i < threadCount_; ++i) {
            ++alive_;
            ++running_;
            threads_.emplace_back([this](std::stop_token stop) { work(stop); });
        }
    }
}

void ListingReadAhead::push(std::string_view folder, std::string_view entries) {
    std::vector<std::string> batch;
    listing::forEach(entries, [&](unsigned char kind, std::string_view name) {
        if (kind == listing::kFolder) batch.push_back(std::string(folder).append(name));
        return true;
    });
    if (batch.empty()) return;
    std::size_t queued = 0;
    {
        const MutexLock lock(mutex_);
        if (stopped_) return;
        for (auto it = batch.rbegin(); it != batch.rend(); ++it)
            if (paths_.try_emplace(*it).second) {
                pending_.push_back(std::move(*it));
                ++queued;
            }
        if (pending_.size() > kMaxPending) {
            const auto excess = static_cast<std::ptrdiff_t>(pending_.size() - kMaxPending);
            for (auto it = pending_.begin(); it != pending_.begin() + excess; ++it) {
                const auto known = paths_.find(*it);
                if (known != paths_.end() && known->second.state == State::kQueued) paths_.erase(known);
            }
            pending_.erase(pending_.begin(), pending_.begin() + excess);
        }
    }
    // As many threads as there are new folders: the others would only wake to find nothing to do.
    if (queued >= threadCount_) {
        wake_.notify_all();
    } else {
        for (std::size_t i = 0; i < queued; ++i) wake_.notify_one();
    }
}

void ListingReadAhead::stop() {
    {
        const MutexLock lock(mutex_);
        stopped_ = true;
        pending_.clear();
        paths_.clear();
        listed_.clear();
    }
    for (auto& thread : threads_) thread.request_stop();
    wake_.notify_all();
    done_.notify_all();
}

void ListingReadAhead::work(std::stop_token stop) {
    for (;;) {
        std::string path;
        {
            MutexLock lock(mutex_);
            // stop() sets stopped_ before it asks the threads to stop, and wakes them after.
            while (!stopped_ && (pending_.empty() || listed_.size() >= kMaxListed)) wake_.wait(lock);
            if (stopped_ || stop.stop_requested()) break;
            path = std::move(pending_.back());
            pending_.pop_back();
            const auto known = paths_.find(path);
            if (known == paths_.end() || known->second.state != State::kQueued) continue;  // the walk took it
            known->second.state = State::kReading;
        }
        read(path, stop);
        if (stop.stop_requested()) break;
    }
    --running_;
    --alive_;
}

void ListingReadAhead::read(const std::string& path, std::stop_token& stop) {
    const auto finish = [&](State state, platform::DirectoryId id) {
        bool awaited = false;
        {
            const MutexLock lock(mutex_);
            const auto known = paths_.find(path);
            if (known != paths_.end()) known->second = {state, id};
            awaited = awaitedPath(path);
        }
        if (awaited) done_.notify_all();
    };
    platform::DirectorySearch dir = platform::DirectorySearch::openAnyLength(path, probe_);
    const auto id = dir.id();
    if (!id || std::find(pseudoDevices_.begin(), pseudoDevices_.end(), id->device) != pseudoDevices_.end())
        return finish(State::kFailed, id.value_or(platform::DirectoryId{}));
    {
        const MutexLock lock(mutex_);
        if (!ids_.try_emplace(*id, IdState::kReading).second) {
            // Read, or being read, under another path: the walk takes that one if it enters this.
            const auto known = paths_.find(path);
            if (known != paths_.end()) known->second = {State::kDone, *id};
            if (awaitedPath(path)) done_.notify_all();
            return;
        }
    }
    Listing listing{*id, record_ ? record_->watch(dir, path, id->device) : -1, {}};
    listing::read(dir, maskViews_, [&](unsigned char kind, std::string_view name) {
        if (kind != listing::kOther) listing::append(listing.entries, kind, name);
        return !stop.stop_requested();
    });
    // The subfolders are queued before the listing is handed over: the walk, once it has the listing,
    // asks after each of them, and one it found unknown it reads itself, which a thread queueing it only
    // then would read a second time.
    push(path + '/', listing.entries);
    bool awaited = false;
    {
        const MutexLock lock(mutex_);
        ids_[*id] = IdState::kListed;
        if (!stopped_) listed_.emplace(*id, std::move(listing));
        const auto known = paths_.find(path);
        if (known != paths_.end()) known->second = {State::kDone, *id};
        awaited = awaitedPath(path) || awaitedId_ == *id;
    }
    // Only the read the walk waits for wakes it: eight threads waking it for every read cost more CPU
    // than the reads.
    if (awaited) done_.notify_all();
}

bool ListingReadAhead::awaitedSettled() const {
    if (awaitedPath_) {
        const auto known = paths_.find(*awaitedPath_);
        return known == paths_.end() || known->second.state != State::kReading;
    }
    if (awaitedId_) {
        const auto known = ids_.find(*awaitedId_);
        return known == ids_.end() || known->second != IdState::kReading;
    }
    return true;
}

bool ListingReadAhead::waitForAwaited(std::chrono::nanoseconds interval,
                                      const std::function<bool()>& waiting) {
    const auto step = std::max<std::chrono::nanoseconds>(interval, std::chrono::microseconds(100));
    while (!awaitedSettled()) {
        if (stopped_) return true;
        done_.wait_for(mutex_, step);
        if (awaitedSettled() || stopped_) return true;
        mutex_.unlock();
        const bool goOn = waiting();
        mutex_.lock();
        if (!goOn) return false;
    }
    return true;
}

ListingReadAhead::Taken ListingReadAhead::identify(const std::string& path, platform::DirectoryId& id,
                                                   std::chrono::nanoseconds interval,
                                                   const std::function<bool()>& waiting) {
    const MutexLock lock(mutex_);
    awaitedPath_ = &path;
    const bool goOn = waitForAwaited(interval, waiting);
    awaitedPath_ = nullptr;
    if (!goOn) return Taken::kStopped;
    const auto known = paths_.find(path);
    if (known == paths_.end() || stopped_) return Taken::kNotRead;
    const Path found = known->second;
    paths_.erase(known);
    switch (found.state) {
        case State::kDone:
            id = found.id;
            return Taken::kRead;
        case State::kFailed:
            return Taken::kFailed;
        default:
            return Taken::kNotRead;  // queued: the walk reads it now
    }
}

ListingReadAhead::Taken ListingReadAhead::listing(platform::DirectoryId id, Listing& out,
                                                  std::chrono::nanoseconds interval,
                                                  const std::function<bool()>& waiting) {
    MutexLock lock(mutex_);
    awaitedId_ = id;
    const bool goOn = waitForAwaited(interval, waiting);
    awaitedId_.reset();
    if (!goOn) return Taken::kStopped;
    const auto [known, added] = ids_.try_emplace(id, IdState::kWalk);
    if (added) return Taken::kNotRead;
    const auto listed = listed_.find(id);
    if (listed == listed_.end()) return Taken::kNotRead;
    out = std::move(listed->second);
    const bool wasFull = listed_.size() >= kMaxListed;
    listed_.erase(listed);
    known->second = IdState::kTaken;
    lock.unlock();
    // Only a full store keeps threads waiting for room; waking every idle thread for every folder the
    // walk takes would cost more than the reads.
    if (wasFull) wake_.notify_all();
    return Taken::kRead;
}

void ListingReadAhead::drop(platform::DirectoryId id) {
    {
        const MutexLock lock(mutex_);
        const bool wasFull = listed_.size() >= kMaxListed;
        if (listed_.erase(id) == 0 || !wasFull) return;
    }
    wake_.notify_all();
}

}  // namespace quillfen::tracklist
