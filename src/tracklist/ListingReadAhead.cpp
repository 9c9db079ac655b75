#include "tracklist/ListingReadAhead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/DirectorySearch.h"

namespace quillfen::tracklist {

namespace {

// Folders queued at most; beyond it the ones the walk needs last are dropped (the walk reads them
// itself, only later than it could).
constexpr std::size_t kMaxPending = 1 << 16;
constexpr std::size_t kBufferBytes = 32 * 1024;

}  // namespace

ListingReadAhead::ListingReadAhead(std::vector<dev_t> pseudoDevices, unsigned threads,
                                   std::atomic<int>* alive)
    : pseudoDevices_(std::move(pseudoDevices)), threadCount_(threads), alive_(alive ? *alive : ownAlive_) {}

ListingReadAhead::~ListingReadAhead() {
    stop();
    threads_.clear();  // joins
}

void ListingReadAhead::submit(std::string_view folder, std::string_view names) {
    push(folder, names);
    if (threads_.empty()) {
        for (unsigned i = 0; i < threadCount_; ++i) {
            ++alive_;
            ++running_;
            threads_.emplace_back([this](std::stop_token stop) { work(stop); });
        }
    }
}

void ListingReadAhead::push(std::string_view folder, std::string_view names) {
    std::vector<std::string> batch;
    for (std::size_t begin = 0; begin < names.size();) {
        const std::size_t end = names.find('\0', begin);
        batch.push_back(std::string(folder).append(names.substr(begin, end - begin)));
        begin = end + 1;
    }
    if (batch.empty()) return;
    {
        std::lock_guard lock(mutex_);
        pending_.insert(pending_.end(), std::make_move_iterator(batch.rbegin()),
                        std::make_move_iterator(batch.rend()));
        if (pending_.size() > kMaxPending)
            pending_.erase(pending_.begin(), pending_.begin() + (pending_.size() - kMaxPending));
    }
    wake_.notify_all();
}

void ListingReadAhead::stop() {
    {
        std::lock_guard lock(mutex_);
        pending_.clear();
    }
    for (auto& thread : threads_) thread.request_stop();
    wake_.notify_all();
}

void ListingReadAhead::work(std::stop_token stop) {
    const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    std::string subfolders;
    for (;;) {
        std::string path;
        {
            std::unique_lock lock(mutex_);
            // Ends once stopped even with folders pending: those a read finished meanwhile has added.
            if (!wake_.wait(lock, stop, [this] { return !pending_.empty(); }) || stop.stop_requested()) break;
            path = std::move(pending_.back());
            pending_.pop_back();
        }
        subfolders.clear();
        read(path, buffer.get(), kBufferBytes, subfolders);
        if (stop.stop_requested()) break;
        if (!path.ends_with('/')) path.push_back('/');
        push(path, subfolders);
    }
    --running_;
    --alive_;
}

void ListingReadAhead::read(const std::string& path, char* buffer, std::size_t size,
                            std::string& subfolders) {
    const platform::UniqueFd fd = platform::openAnyLength(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!fd) return;
    struct stat st {};
    bool wanted = ::fstat(fd.get(), &st) == 0 &&
                  std::find(pseudoDevices_.begin(), pseudoDevices_.end(), st.st_dev) == pseudoDevices_.end();
    if (wanted) {
        std::lock_guard lock(mutex_);
        wanted = read_.insert({st.st_dev, st.st_ino}).second;
    }
    ssize_t got = 0;
    while (wanted && (got = ::getdents64(fd.get(), buffer, size)) > 0) {
        // Only plain folders, not links: followed by the walk alone, which knows where they lead.
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_type == DT_DIR && entry->d_name[0] != '.')
                subfolders.append(entry->d_name).push_back('\0');
        }
    }
}

}  // namespace quillfen::tracklist
