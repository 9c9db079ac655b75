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

// What of R_OK and X_OK the folder grants now: all that its attributes decide of its listing.
int accessOf(int at, const char* path) {
    return (::faccessat(at, path, R_OK, AT_EACCESS) == 0 ? 1 : 0) |
           (::faccessat(at, path, X_OK, AT_EACCESS) == 0 ? 2 : 0);
}

// Events are read this long after the last batch: the kernel queues some 16,000 meanwhile, far more than
// a burst of file copies makes in that time.
constexpr std::chrono::milliseconds kEventBatch{8};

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

std::uint32_t folderWatchMask() { return kWatchMask; }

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
      told_(platform::openMailbox<Told>(this, [this](Told told) { tell(std::move(told)); }).first),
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

void FolderWatch::resend() {
    resend_ = true;
    overflow_ = true;  // a pass that reads everything again, and then sends the whole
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
    placed_.clear();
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
        // While the queue rests, only commands wake the worker, at the latest when it may be read again.
        const bool resting = active_ && now < readEventsAfter_;
        if (resting) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(readEventsAfter_ - now) +
                              std::chrono::milliseconds(1);
            wait = wait.count() < 0 ? left : std::min(wait, left);
        }
        pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {inotify_.get(), POLLIN, 0}};
        const int timeout =
            wait.count() < 0 ? -1 : static_cast<int>(std::min<long long>(wait.count() + 1, 60'000));
        if (::poll(fds, resting ? 1 : 2, timeout) < 0 && errno != EINTR) break;
        if (resting) fds[1].revents = 0;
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
        if (fds[1].revents & POLLIN) {
            readEvents();
            readEventsAfter_ = std::chrono::steady_clock::now() + kEventBatch;
        }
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
                            std::chrono::steady_clock::time_point now, bool content) {
    folder.contentEvent = folder.contentEvent || content;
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
            const std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
            const bool isDir = (event->mask & IN_ISDIR) != 0;
            if (event->mask & IN_ATTRIB) {
                // Attributes decide nothing of a file's entry, but a link count tells a file being
                // written from a link; of a folder, only what it grants: that is checked before a read.
                if (name.empty()) {
                    markDirty(entry->first, folder, now, false);
                    continue;
                }
                if (!isDir && !folder.created.contains(std::string(name))) continue;
                if (isDir && watchedChild(folder, name)) continue;  // its own watch tells
            } else if (!isDir && !name.empty()) {
                if (event->mask & IN_CREATE) {
                    folder.created.emplace(name);
                } else if (!folder.created.empty() &&
                           (event->mask & (IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))) {
                    folder.created.erase(std::string(name));
                }
            }
            markDirty(entry->first, folder, now);
        }
    }
}

void FolderWatch::tellLag(const std::string& path) {
    if (toldLag_) return;
    toldLag_ = true;
    told_->post({.generation = workGeneration_, .update = nullptr, .lagging = platform::displayPath(path)});
}

void FolderWatch::tell(Told&& told) {
    if (told.generation != generation_) return;
    if (told.update)
        emit listed(std::move(told.update));
    else
        emit lagging(told.lagging);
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
    // Sized once: on the million-file tree growing them was a ninth of the handover.
    folders_.reserve(record.folders_.size());
    byWd_.reserve(record.folders_.size());
    for (WalkRecord::Folder& kept : record.folders_) {
        const auto [entry, added] = folders_.try_emplace(kept.id);
        if (!added) continue;
        Folder& folder = entry->second;
        folder.listed = true;
        folder.entries = std::move(kept.entries);
        folder.subfolders = std::move(kept.subfolders);
        count(folder);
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
    // The list is the walk's: what changes is sent from there.
    placed_ = order(nullptr);
    sentOnce_ = true;
    ++passes_;  // last: whoever sees it sees every watch counted
}

bool FolderWatch::read(platform::DirectorySearch& dir, const std::string& path, platform::DirectoryId id,
                       Folder& folder) {
    if (!dir.isOpen()) return false;
    ++folderReads_;
    watch(dir, path, id, folder);  // before the read: what changes after it is heard
    folder.access = accessOf(dir.fd(), ".");
    folder.contentEvent = false;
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
    const auto tracks = [](const std::string& all) {
        std::string only;
        listing::forEach(all, [&](unsigned char kind, std::string_view name) {
            if (kind < 2) listing::append(only, kind, name);
            return true;
        });
        return only;
    };
    const bool changed = entries != folder.entries && tracks(entries) != tracks(folder.entries);
    folder.entries = std::move(entries);
    folder.subfolders = std::move(subfolders);
    count(folder);
    return changed;
}

void FolderWatch::count(Folder& folder) {
    folder.mp3 = folder.wav = 0;
    listing::forEach(folder.entries, [&](unsigned char kind, std::string_view) {
        if (kind == 0) ++folder.mp3;
        if (kind == 1) ++folder.wav;
        return true;
    });
}

bool FolderWatch::watchedChild(const Folder& folder, std::string_view name) const {
    for (const Child& child : folder.subfolders) {
        if (child.name != name) continue;
        const auto found = folders_.find(child.id);
        return found != folders_.end() && found->second.wd >= 0;
    }
    return false;
}

std::vector<FolderWatch::Placed> FolderWatch::order(PassReads* reads) {
    const auto now = std::chrono::steady_clock::now();
    const auto isDue = [&](const Folder& f) {
        return reads && (!f.listed || (f.dirty && (reads->everything || f.lastEvent + options_.quiet <= now ||
                                                   f.firstEvent + options_.most <= now)));
    };
    std::unordered_set<platform::DirectoryId, platform::DirectoryIdHash> ownVisited;
    auto& visited = reads ? reads->visited : ownVisited;
    // Sized once for the folders known: on a large tree growing them cost a third of the handover.
    visited.reserve(folders_.size());
    std::vector<Placed> placed;
    placed.reserve(folders_.size());
    struct Node {
        std::string path;
        std::optional<platform::DirectoryId> id;  // as the parent's listing has it; none for the root
    };
    std::vector<Node> stack{{root_, std::nullopt}};
    rootSubfolders_.clear();
    while (!stack.empty()) {
        Node node = std::move(stack.back());
        stack.pop_back();
        platform::DirectoryId actual{};
        Folder* folder = nullptr;
        if (node.id) {
            const auto kept = folders_.find(*node.id);
            if (kept != folders_.end()) {
                Folder& f = kept->second;
                // Only its attributes changed, and not what it grants: nothing to read.
                if (isDue(f) && f.listed && !f.contentEvent && f.access >= 0 &&
                    accessOf(AT_FDCWD, node.path.c_str()) == f.access) {
                    f.dirty = false;
                    dirtyIds_.erase(kept->first);
                }
                if (!isDue(f)) {
                    actual = *node.id;
                    folder = &f;
                }
            }
        }
        platform::DirectorySearch dir;
        if (!folder) {
            if (!reads && node.id) continue;  // not kept: the walk did not list it
            dir = platform::DirectorySearch(node.path);
            const auto id = dir.isOpen() ? dir.id() : std::nullopt;
            if (!id) continue;
            actual = *id;
        }
        if (std::find(pseudoDevices_.begin(), pseudoDevices_.end(), actual.device) != pseudoDevices_.end())
            continue;
        if (!visited.insert(actual).second) continue;
        if (!folder && !reads) {
            const auto kept = folders_.find(actual);
            if (kept == folders_.end()) continue;
            folder = &kept->second;
        }
        if (!folder) {
            const bool known = folders_.contains(actual);
            folder = &folders_[actual];
            if (!known && !reads->everything && !placed.empty()) {
                // New to the tree, and most likely being filled: watched now, read once it is quiet.
                watch(dir, node.path, actual, *folder);
                folder->listed = true;
                markDirty(actual, *folder, now);
            } else if (isDue(*folder)) {
                if (read(dir, node.path, actual, *folder)) reads->changed.insert(actual);
                if (!folder->listed) continue;
            }
        }
        if (placed.empty()) rootSubfolders_ = folder->subfolders;
        placed.push_back({actual, std::move(node.path), folder->mp3, folder->wav});
        const std::string& path = placed.back().path;
        for (auto child = folder->subfolders.rbegin(); child != folder->subfolders.rend(); ++child) {
            Node& next = stack.emplace_back();
            next.path.reserve(path.size() + child->name.size() + 1);
            next.path.append(path).append(child->name).push_back('/');
            next.id = child->id;
        }
    }
    return placed;
}

std::vector<ListEdit> FolderWatch::edits(
    const std::vector<Placed>& before, const std::vector<Placed>& after,
    const std::unordered_set<platform::DirectoryId, platform::DirectoryIdHash>& changed) const {
    // Folders: runs of `before` that became runs of `after`. A folder is the same when its identity and
    // path are, and it keeps its place among the others.
    struct Span {
        std::size_t from, to, into, intoEnd;
    };
    std::vector<Span> spans;
    const auto span = [&](std::size_t from, std::size_t to, std::size_t into, std::size_t intoEnd) {
        if (from == to && into == intoEnd) return;
        if (!spans.empty() && spans.back().to == from && spans.back().intoEnd == into) {
            spans.back().to = to;
            spans.back().intoEnd = intoEnd;
        } else {
            spans.push_back({from, to, into, intoEnd});
        }
    };
    std::unordered_map<platform::DirectoryId, std::size_t, platform::DirectoryIdHash> at;
    at.reserve(before.size());
    for (std::size_t i = 0; i < before.size(); ++i) at.emplace(before[i].id, i);
    std::size_t next = 0;
    for (std::size_t j = 0; j < after.size(); ++j) {
        const auto found = at.find(after[j].id);
        if (found == at.end() || found->second < next || before[found->second].path != after[j].path) {
            span(next, next, j, j + 1);
            continue;
        }
        const std::size_t i = found->second;
        span(next, i, j, j);
        if (changed.contains(after[j].id) || before[i].mp3 != after[j].mp3 || before[i].wav != after[j].wav)
            span(i, i + 1, j, j + 1);
        next = i + 1;
    }
    span(next, before.size(), after.size(), after.size());
    if (spans.empty()) return {};

    // Rows: each span once among the MP3s, once among the WAVs.
    std::vector<std::size_t> mp3Rows(before.size() + 1, 0), wavRows(before.size() + 1, 0);
    for (std::size_t i = 0; i < before.size(); ++i) {
        mp3Rows[i + 1] = mp3Rows[i] + before[i].mp3;
        wavRows[i + 1] = wavRows[i] + before[i].wav;
    }
    std::vector<ListEdit> made;
    for (unsigned char wav = 0; wav < 2; ++wav) {
        const auto& rows = wav ? wavRows : mp3Rows;
        const std::size_t offset = wav ? mp3Rows.back() : 0;
        for (const Span& s : spans) {
            ListEdit edit{offset + rows[s.from], rows[s.to] - rows[s.from], {}};
            for (std::size_t j = s.into; j < s.intoEnd; ++j) {
                if ((wav ? after[j].wav : after[j].mp3) == 0) continue;
                ListSegment segment{after[j].path, wav == 1, {}};
                listing::forEach(folders_.at(after[j].id).entries,
                                 [&](unsigned char kind, std::string_view name) {
                                     if (kind == wav) segment.names.emplace_back(name);
                                     return true;
                                 });
                edit.segments.push_back(std::move(segment));
            }
            if (edit.rows > 0 || !edit.segments.empty()) made.push_back(std::move(edit));
        }
    }
    return made;
}

void FolderWatch::pass(bool everything) {
    ++passes_;
    lastPass_ = std::chrono::steady_clock::now();
    PassReads reads;
    reads.everything = everything;
    const std::vector<Child> rootBefore = rootSubfolders_;
    std::vector<Placed> placed = order(&reads);
    // Folders that left the tree: their watches go.
    for (auto it = folders_.begin(); it != folders_.end();) {
        if (reads.visited.contains(it->first)) {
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
    }
    unwatchedCount_ = static_cast<std::size_t>(
        std::count_if(folders_.begin(), folders_.end(), [](const auto& f) { return f.second.unwatched; }));

    auto update = std::make_shared<ListUpdate>();
    update->subfoldersChanged = rootBefore != rootSubfolders_;
    for (const Placed& p : placed_) update->rowsBefore += p.mp3 + p.wav;
    if (!sentOnce_ || resend_.exchange(false)) {
        // The whole list, as one edit of every row.
        update->whole = true;
        update->edits = edits({}, placed, {});
        if (update->edits.size() > 1) {
            for (std::size_t e = 1; e < update->edits.size(); ++e)
                for (ListSegment& segment : update->edits[e].segments)
                    update->edits.front().segments.push_back(std::move(segment));
            update->edits.resize(1);
        }
        if (update->edits.empty()) update->edits.emplace_back();
        update->edits.front().row = 0;
        update->edits.front().rows = update->rowsBefore;
    } else {
        update->edits = edits(placed_, placed, reads.changed);
        if (update->edits.empty() && !update->subfoldersChanged) {
            placed_ = std::move(placed);
            return;
        }
    }
    placed_ = std::move(placed);
    sentOnce_ = true;
    told_->post({.generation = workGeneration_, .update = std::move(update), .lagging = {}});
}

}  // namespace quillfen::tracklist
