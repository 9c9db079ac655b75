#include "tracklist/FolderWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/MountTable.h"
#include "platform/PathText.h"
#include "tracklist/FolderListing.h"

namespace quillfen::tracklist {

namespace {

constexpr std::string_view kMp3Mask = "*.mp3";
constexpr std::string_view kWavMask = "*.Wav";

// No IN_OPEN: every folder the walk opens would be an event on its parent, a flood on a large tree
// that overflows the queue, whose re-read floods it again.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                     IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// File systems whose changes made elsewhere inotify never hears of: network and FUSE mounts.
bool reportsNoChanges(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x6969UL:      // NFS
        case 0x517BUL:      // SMB
        case 0xFE534D42UL:  // SMB2
        case 0xFF534D42UL:  // CIFS
        case 0x65735546UL:  // FUSE (sshfs and others)
        case 0x01021997UL:  // 9P
        case 0x5346414FUL:  // AFS
        case 0x00C36400UL:  // Ceph
        case 0x73757245UL:  // Coda
            return true;
        default:
            return false;
    }
}

// A file created and not closed since: being written, unless it is a link made to something that was
// there already (a symbolic link, or a second name of a file).
bool beingWritten(int folder, const std::string& name) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return S_ISREG(info.st_mode) && info.st_nlink == 1;
}

platform::UniqueFd newInotify() { return platform::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)); }

// Through the descriptor, so the watch is on the folder that is read, whatever the path does; -1 when it
// cannot be had.
int addWatch(int inotify, const platform::DirectorySearch& dir, const std::string& path) {
    char self[32] = "/proc/self/fd/";
    const auto end = std::to_chars(self + 14, self + sizeof self - 1, dir.fd()).ptr;
    *end = '\0';
    int wd = ::inotify_add_watch(inotify, self, kWatchMask);
    if (wd < 0 && errno != ENOSPC) wd = ::inotify_add_watch(inotify, path.c_str(), kWatchMask);
    return wd;
}

}  // namespace

WalkRecord::WalkRecord(std::size_t watchLimit) : watchLimit_(watchLimit), inotify_(newInotify()) {}

int WalkRecord::watch(const platform::DirectorySearch& dir, const std::string& path, dev_t device) {
    // One lock over the whole: the kernel takes one per watch list anyway, and a thread still reading
    // ahead when the record is handed over must add nothing then.
    const MutexLock lock(mutex_);
    auto known =
        std::find_if(remote_.begin(), remote_.end(), [&](const auto& d) { return d.first == device; });
    if (known == remote_.end()) known = remote_.insert(remote_.end(), {device, reportsNoChanges(dir.fd())});
    const int wd =
        !handedOver_ && !known->second && watches_ < watchLimit_ ? addWatch(inotify_.get(), dir, path) : -1;
    if (wd < 0) {
        if (lagging_.empty()) lagging_ = path;
        return -1;
    }
    ++watches_;
    added_.push_back(wd);
    return wd;
}

FolderWatch::FolderWatch(QObject* parent) : FolderWatch(Options{}, parent) {}

FolderWatch::FolderWatch(Options options, QObject* parent)
    : QObject(parent),
      options_(options),
      inotify_(newInotify()),
      wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      worker_([this](std::stop_token stop) { work(stop); }) {}

FolderWatch::~FolderWatch() {
    worker_.request_stop();
    wake();
    if (worker_.joinable()) worker_.join();
}

void FolderWatch::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_.get(), &one, sizeof one);
}

void FolderWatch::start(std::string folder) { start(std::move(folder), nullptr); }

void FolderWatch::start(std::string folder, std::shared_ptr<WalkRecord> record) {
    if (folder.empty()) folder = platform::currentDirectory();
    const std::uint64_t generation = ++generation_;
    {
        const MutexLock lock(mutex_);
        commands_.push_back({generation, std::move(folder), false, std::move(record)});
    }
    watching_ = true;
    wake();
}

void FolderWatch::stop() {
    const std::uint64_t generation = ++generation_;
    {
        const MutexLock lock(mutex_);
        commands_.push_back({generation, {}, true, nullptr});
    }
    watching_ = false;
    wake();
}

void FolderWatch::rereadUnwatched() {
    rereadUnwatched_ = true;
    wake();
}

void FolderWatch::simulateOverflow() {
    overflow_ = true;
    wake();
}

// ---------------------------------------------------------------------------------------------------------
// Worker

void FolderWatch::reset() {
    // A new descriptor drops every watch and every event queued for the old tree at once.
    inotify_ = newInotify();
    adopted_.reset();
    folders_.clear();
    dirtyIds_.clear();
    unwatchedCount_ = 0;
    byWd_.clear();
    rootSubfolders_.clear();
    last_.reset();
    watchCount_ = 0;
    folderReads_ = 0;
    toldLag_ = false;
    sentOnce_ = false;
}

void FolderWatch::work(std::stop_token stop) {
    while (!stop.stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        std::chrono::milliseconds wait{-1};
        due(now, wait);
        const bool anyUnwatched = active_ && unwatchedCount_ > 0;
        if (anyUnwatched) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastSlowRead_ +
                                                                                    options_.slowPace - now);
            const auto slow = std::max(left, std::chrono::milliseconds(0));
            wait = wait.count() < 0 ? slow : std::min(wait, slow);
        }
        pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
        const int timeout =
            wait.count() < 0 ? -1 : static_cast<int>(std::min<long long>(wait.count() + 1, 60'000));
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        if (stop.stop_requested()) break;

        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(wakeFd_.get(), &count, sizeof count);
            std::vector<Command> commands;
            {
                const MutexLock lock(mutex_);
                commands.swap(commands_);
            }
            if (!commands.empty()) {
                Command& last = commands.back();
                reset();
                workGeneration_ = last.generation;
                active_ = !last.stop;
                if (active_) {
                    root_ = last.folder;
                    if (root_.back() != '/') root_.push_back('/');
                    pseudoDevices_ = platform::pseudoFileSystemDevices();
                    lastSlowRead_ = std::chrono::steady_clock::now();
                    if (last.record && !last.record->folders_.empty()) {
                        adopt(*last.record);
                        adopted_ = std::move(last.record);  // a thread may still be reading ahead for it
                    } else
                        pass(true);
                }
                continue;  // fds[1] belonged to the old descriptor
            }
        }
        if (!active_) continue;
        if (fds[1].revents & POLLIN) readEvents();
        if (overflow_.exchange(false)) {
            for (auto& [id, folder] : folders_) markDirty(id, folder, std::chrono::steady_clock::now());
            pass(true);
            continue;
        }
        const auto later = std::chrono::steady_clock::now();
        const bool slowDue = anyUnwatched && later - lastSlowRead_ >= options_.slowPace;
        if (rereadUnwatched_.exchange(false) || slowDue) {
            lastSlowRead_ = later;
            for (auto& [id, folder] : folders_)
                if (folder.unwatched) markDirty(id, folder, later - options_.most);
            pass(false);
            continue;
        }
        std::chrono::milliseconds ignored{0};
        if (due(later, ignored)) pass(false);
    }
}

void FolderWatch::markDirty(const platform::DirectoryId& id, Folder& folder,
                            std::chrono::steady_clock::time_point now) {
    if (!folder.dirty) folder.firstEvent = now;
    dirtyIds_.insert(id);
    folder.dirty = true;
    folder.lastEvent = now;
}

bool FolderWatch::due(std::chrono::steady_clock::time_point now, std::chrono::milliseconds& wait) const {
    bool any = false;
    // Passes are spaced by the quiet time at least, so that a burst over many folders is read in few.
    const auto earliest = lastPass_ + options_.quiet;
    for (const platform::DirectoryId& id : dirtyIds_) {
        const auto found = folders_.find(id);
        if (found == folders_.end()) continue;
        const Folder& folder = found->second;
        const auto at = std::max(
            earliest, std::min(folder.lastEvent + options_.quiet, folder.firstEvent + options_.most));
        if (at <= now) {
            any = true;
            wait = std::chrono::milliseconds(0);
        } else {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - now);
            if (wait.count() < 0 || left < wait) wait = left;
        }
    }
    return any;
}

void FolderWatch::readEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    const auto now = std::chrono::steady_clock::now();
    for (;;) {
        const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                overflow_ = true;
                continue;
            }
            const auto known = byWd_.find(event->wd);
            if (known == byWd_.end()) continue;
            const auto entry = folders_.find(known->second);
            if (entry == folders_.end()) continue;
            Folder& folder = entry->second;
            if (event->mask & IN_IGNORED) {
                folder.wd = -1;
                markDirty(entry->first, folder, now);
                byWd_.erase(known);
                --watchCount_;
                continue;
            }
            const std::string name = event->len ? std::string(event->name) : std::string();
            const bool isDir = (event->mask & IN_ISDIR) != 0;
            if (!isDir && !name.empty()) {
                if (event->mask & IN_CREATE) {
                    folder.created.insert(name);
                } else if (event->mask & (IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
                    folder.created.erase(name);
                }
            }
            markDirty(entry->first, folder, now);
        }
    }
}

void FolderWatch::tellLag(const std::string& path) {
    if (toldLag_) return;
    toldLag_ = true;
    const std::uint64_t generation = workGeneration_;
    const QString text = platform::displayPath(path);
    QMetaObject::invokeMethod(
        this,
        [this, generation, text] {
            if (generation == generation_) emit lagging(text);
        },
        Qt::QueuedConnection);
}

void FolderWatch::watch(const platform::DirectorySearch& dir, const std::string& path,
                        platform::DirectoryId id, Folder& folder) {
    if (folder.wd >= 0) return;
    const bool remote = reportsNoChanges(dir.fd());
    const int wd = !remote && watchCount_ < options_.watchLimit ? addWatch(inotify_.get(), dir, path) : -1;
    folder.unwatched = wd < 0;
    if (wd < 0) return tellLag(path);
    // The same folder reached twice has one watch; the first one's entry keeps it.
    if (!byWd_.emplace(wd, id).second) return;
    folder.wd = wd;
    ++watchCount_;
}

void FolderWatch::adopt(WalkRecord& record) {
    lastPass_ = std::chrono::steady_clock::now();
    const MutexLock lock(record.mutex_);
    record.handedOver_ = true;
    inotify_ = std::move(record.inotify_);
    rootSubfolders_ = record.folders_.front().subfolders;
    for (WalkRecord::Folder& kept : record.folders_) {
        const auto [entry, added] = folders_.try_emplace(kept.id);
        if (!added) continue;
        Folder& folder = entry->second;
        folder.listed = true;
        folder.entries = std::move(kept.entries);
        folder.subfolders = std::move(kept.subfolders);
        folder.unwatched = kept.wd < 0;
        unwatchedCount_ += folder.unwatched;
        if (kept.wd >= 0 && byWd_.emplace(kept.wd, kept.id).second) {
            folder.wd = kept.wd;
            ++watchCount_;
        }
    }
    // Folders read ahead that the walk did not enter are not followed.
    for (const int wd : record.added_)
        if (!byWd_.contains(wd)) ::inotify_rm_watch(inotify_.get(), wd);
    if (!record.lagging_.empty()) tellLag(record.lagging_);
    // The list is the walk's: one is sent once something changes.
    sentOnce_ = true;
    ++passes_;  // last: whoever sees it sees every watch counted
}

bool FolderWatch::read(platform::DirectorySearch& dir, const std::string& path, platform::DirectoryId id,
                       Folder& folder) {
    if (!dir.isOpen()) return false;
    ++folderReads_;
    watch(dir, path, id, folder);  // before the read: what changes after it is heard
    folder.dirty = false;
    dirtyIds_.erase(id);
    folder.listed = true;
    std::string entries;
    std::vector<Child> subfolders;
    const std::string_view masks[] = {kMp3Mask, kWavMask};
    listing::read(dir, masks, [&](unsigned char kind, std::string_view name) {
        if (kind < 2) {
            if (!folder.created.empty()) {
                const std::string file(name);
                if (folder.created.contains(file)) {
                    if (beingWritten(dir.fd(), file)) return true;
                    folder.created.erase(file);  // a link: settled for good
                }
            }
            listing::append(entries, kind, name);
        } else if (listing::isFolder(kind)) {
            listing::append(entries, kind, name);
            // Its identity only; one that cannot be opened is passed over by the walk when it gets there.
            struct stat info {};
            if (::fstatat(dir.fd(), std::string(name).c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode))
                subfolders.push_back({std::string(name), {info.st_dev, info.st_ino}});
        }
        return true;
    });
    const bool changed = entries != folder.entries || subfolders != folder.subfolders;
    folder.entries = std::move(entries);
    folder.subfolders = std::move(subfolders);
    return changed;
}

void FolderWatch::pass(bool everything) {
    ++passes_;
    const auto now = std::chrono::steady_clock::now();
    lastPass_ = now;
    const auto isDue = [&](const Folder& f) {
        return !f.listed || (f.dirty && (everything || f.lastEvent + options_.quiet <= now ||
                                         f.firstEvent + options_.most <= now));
    };
    bool readAny = false;
    std::unordered_set<platform::DirectoryId, platform::DirectoryIdHash> visited;
    std::vector<const Folder*> order;
    std::vector<std::string> paths;
    struct Node {
        std::string path;
        std::optional<platform::DirectoryId> id;  // as the parent's listing has it; none for the root
    };
    std::vector<Node> stack{{root_, std::nullopt}};
    const std::vector<Child> rootBefore = rootSubfolders_;
    rootSubfolders_.clear();
    while (!stack.empty()) {
        Node node = std::move(stack.back());
        stack.pop_back();
        platform::DirectoryId actual{};
        Folder* folder = nullptr;
        if (node.id) {
            const auto kept = folders_.find(*node.id);
            if (kept != folders_.end() && !isDue(kept->second)) {
                actual = *node.id;
                folder = &kept->second;
            }
        }
        platform::DirectorySearch dir;
        if (!folder) {
            dir = platform::DirectorySearch(node.path);
            const auto id = dir.isOpen() ? dir.id() : std::nullopt;
            if (!id) continue;
            actual = *id;
        }
        if (std::find(pseudoDevices_.begin(), pseudoDevices_.end(), actual.device) != pseudoDevices_.end())
            continue;
        if (!visited.insert(actual).second) continue;
        if (!folder) {
            folder = &folders_[actual];
            if (isDue(*folder)) {
                if (read(dir, node.path, actual, *folder)) readAny = true;
                if (!folder->listed) continue;
            }
        }
        if (order.empty()) rootSubfolders_ = folder->subfolders;
        order.push_back(folder);
        paths.push_back(node.path);
        for (auto child = folder->subfolders.rbegin(); child != folder->subfolders.rend(); ++child)
            stack.push_back({node.path + child->name + '/', child->id});
    }
    // Folders that left the tree: their watches go.
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (visited.contains(it->first)) {
            ++it;
            continue;
        }
        if (it->second.wd >= 0) {
            ::inotify_rm_watch(inotify_.get(), it->second.wd);
            byWd_.erase(it->second.wd);
            --watchCount_;
        }
        dirtyIds_.erase(it->first);
        it = folders_.erase(it);
        readAny = true;
    }
    unwatchedCount_ = static_cast<std::size_t>(
        std::count_if(folders_.begin(), folders_.end(), [](const auto& f) { return f.second.unwatched; }));
    if (!readAny && sentOnce_) return;
    auto list = std::make_shared<ListSegments>();
    for (unsigned char wav = 0; wav < 2; ++wav) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            ListSegment segment{paths[i], wav == 1, {}};
            listing::forEach(order[i]->entries, [&](unsigned char kind, std::string_view name) {
                if (kind == wav) segment.names.emplace_back(name);
                return true;
            });
            if (!segment.names.empty()) list->push_back(std::move(segment));
        }
    }
    const bool subfoldersChanged = rootBefore != rootSubfolders_;
    if (sentOnce_ && last_ && *list == *last_ && !subfoldersChanged) return;
    sentOnce_ = true;
    std::shared_ptr<const ListSegments> shared = std::move(list);
    last_ = shared;
    const std::uint64_t generation = workGeneration_;
    QMetaObject::invokeMethod(
        this,
        [this, generation, shared, subfoldersChanged] {
            if (generation == generation_) emit listed(shared, subfoldersChanged);
        },
        Qt::QueuedConnection);
}

}  // namespace quillfen::tracklist
