#include "tracklist/TrackScan.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/MountTable.h"
#include "tracklist/FolderWatch.h"

namespace quillfen::tracklist {

namespace {

// Entries read between two looks at the clock: about 10 µs of reading, so the clock costs nothing.
constexpr unsigned kCheckEvery = 128;
// The clock is read after every directory opened: on a cold disk one open can take milliseconds.
constexpr unsigned kDirectoryCost = kCheckEvery;
// Threads reading ahead: eight reads in flight beat four on a cold virtual disk here; on a cold tree
// they add about half the walk's CPU time, and they never start on a warm one.
constexpr unsigned kReadAheadThreads = 8;
// Directories held open on the descent besides the top one and the scanned folder; deeper trees
// close the shallowest and reopen it by name when the walk comes back to it.
constexpr std::size_t kMaxOpenLevels = 64;

unsigned char foldAscii(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

}  // namespace

bool matchesMask(std::string_view name, std::string_view mask) {
    constexpr std::size_t kNone = std::string_view::npos;
    // "*.mp3" and the like: a suffix test, several times cheaper than the general walk below.
    if (!mask.empty() && mask.front() == '*' && mask.find_first_of("*?", 1) == kNone) {
        const std::string_view tail = mask.substr(1);
        if (name.size() < tail.size()) return false;
        const std::string_view end = name.substr(name.size() - tail.size());
        for (std::size_t i = 0; i < tail.size(); ++i)
            if (foldAscii(end[i]) != foldAscii(tail[i])) return false;
        return true;
    }
    std::size_t n = 0, m = 0;
    std::size_t starMask = kNone, starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask[m] == '?' || foldAscii(mask[m]) == foldAscii(name[n]))) {
            ++m;
            ++n;
        } else if (starMask != kNone) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    return m == mask.size();
}

bool TrackScan::tick(unsigned cost) {
    sinceCheck_ += cost;
    if (sinceCheck_ < kCheckEvery) return true;
    sinceCheck_ = 0;
    if (std::chrono::steady_clock::now() - lastYield_ < yieldInterval_) return true;
    const bool goOn = sink_.yield();
    lastYield_ = std::chrono::steady_clock::now();
    return goOn;
}

bool TrackScan::scanFolder(std::string_view folder, std::span<const std::string_view> masks) {
    if (folder.empty()) {
        path_ = platform::currentDirectory();
        if (path_.empty()) return true;
    } else {
        path_.assign(folder);
    }
    if (path_.back() != '/') path_.push_back('/');
    masks_ = masks;
    lastYield_ = std::chrono::steady_clock::now();
    sinceCheck_ = 0;
    read_.clear();
    readAhead_.reset();
    inputBlocksAtStart_ = inputBlocks();
    opened_ = 0;
    pseudoDevices_ = platform::pseudoFileSystemDevices();
    // While a listing read ahead is on its way the window's events go on.
    bool stopped = false;
    waiting_ = [this, &stopped] {
        lastYield_ = std::chrono::steady_clock::now();
        stopped = stopped || !sink_.yield();
        return !stopped;
    };

    platform::DirectorySearch root(path_, probe_);
    const auto rootId = root.id();
    if (!rootId || !admit(*rootId)) return true;
    struct Closer {
        std::vector<Level>& levels;
        ~Closer() {
            for (auto& level : levels) level.dir.close();
        }
    } closer{levels_};

    auto enter = [&](std::size_t index, platform::DirectorySearch dir, platform::DirectoryId id) -> Level& {
        if (levels_.size() <= index) levels_.emplace_back();
        Level& level = levels_[index];
        level.dir = std::move(dir);
        level.id = id;
        level.pathLength = path_.size();
        level.subfolders.clear();
        level.nextSubfolder = 0;
        return level;
    };

    std::size_t top = 0;
    if (!readLevel(enter(0, std::move(root), *rootId), nullptr)) return false;
    std::string childPath;
    for (;;) {
        Level& level = levels_[top];
        if (!level.hasSubfoldersLeft()) {
            level.dir.close();
            if (top == 0) break;
            --top;
            continue;
        }
        const auto kind = static_cast<unsigned char>(level.subfolders[level.nextSubfolder]);
        const char* name = level.subfolders.data() + level.nextSubfolder + 1;
        const std::size_t nameLength = std::strlen(name);
        level.nextSubfolder += nameLength + 2;
        childPath.assign(path_, 0, level.pathLength).append(name, nameLength);

        // Who the child is: as a read-ahead thread found it, or opened here.
        std::optional<platform::DirectoryId> childId;
        bool failed = false;
        if (readAhead_ && kind == listing::kFolder) {
            platform::DirectoryId id;
            switch (readAhead_->identify(childPath, id, yieldInterval_, waiting_)) {
                case ListingReadAhead::Taken::kStopped:
                    return false;
                case ListingReadAhead::Taken::kFailed:
                    failed = true;
                    break;
                case ListingReadAhead::Taken::kRead:
                    childId = id;
                    break;
                case ListingReadAhead::Taken::kNotRead:
                    break;
            }
        }
        platform::DirectorySearch child;
        if (!childId && !failed) {
            const auto opening = std::chrono::steady_clock::now();
            if (level.dir.isOpen()) {
                child = level.dir.openChild(name);
            } else if (readAhead_) {
                child = platform::DirectorySearch::openAnyLength(childPath, probe_);
            } else if (reopen(top)) {
                child = level.dir.openChild(name);
            } else {
                level.nextSubfolder = level.subfolders.size();
                continue;
            }
            ++opened_;
            if (!readAhead_ && std::chrono::steady_clock::now() - opening >= readAheadAfter_ &&
                waitedForTheDisk())
                startReadAhead(top);
            childId = child.id();
        }
        if (!childId) {
            note(top, {name, nameLength}, idOf(top, name));
            if (!level.hasSubfoldersLeft()) level.dir.close();
            if (!tick(kDirectoryCost)) return false;
            continue;
        }
        note(top, {name, nameLength}, childId);
        if (!level.hasSubfoldersLeft()) level.dir.close();  // that was its last subfolder
        if (!tick(kDirectoryCost)) return false;
        if (!admit(*childId)) {
            if (readAhead_) readAhead_->drop(*childId);
            continue;
        }
        ListingReadAhead::Listing ahead;
        bool takeAhead = false;
        if (readAhead_) {
            switch (readAhead_->listing(*childId, ahead, yieldInterval_, waiting_)) {
                case ListingReadAhead::Taken::kStopped:
                    return false;
                case ListingReadAhead::Taken::kRead:
                    takeAhead = true;
                    break;
                default:
                    break;
            }
        }
        if (!takeAhead && !child.isOpen()) {
            // A thread knew it but kept no listing (it stopped): read it here, if it is still the same.
            child = platform::DirectorySearch::openAnyLength(childPath, probe_);
            if (child.id() != childId) continue;
        }
        if (takeAhead) child.close();  // its listing is here already

        path_.resize(levels_[top].pathLength);
        path_.append(name, nameLength);
        path_.push_back('/');
        ++top;
        Level& sub = enter(top, std::move(child), *childId);  // `level` may dangle from here on
        limitOpenLevels(top);
        if (!readLevel(sub, takeAhead ? &ahead : nullptr)) return false;
    }
    stopReadAhead();
    return true;
}

bool TrackScan::keep(Level& level, unsigned char kind, std::string_view name) {
    if (!tick(1)) return false;
    if (kind < masks_.size()) {
        sink_.found(path_, name, kind);  // path_ is this level's folder while it is read
    } else if (listing::isFolder(kind)) {
        listing::append(level.subfolders, kind, name);
    }
    return true;
}

bool TrackScan::readLevel(Level& level, ListingReadAhead::Listing* take) {
    WalkRecord::Folder* kept = nullptr;
    if (record_) {
        // Watched before it is read: what changes after the read is heard.
        const int wd = take ? take->wd : record_->watch(level.dir, path_, level.id.device);
        kept = &record_->add(level.id, wd);
        level.record = record_->folders().size() - 1;
    }
    bool goOn = true;
    if (take) {
        goOn = listing::forEach(take->entries, [&](unsigned char kind, std::string_view name) {
            return keep(level, kind, name);
        });
        if (kept) kept->entries = std::move(take->entries);
    } else {
        goOn = listing::read(level.dir, masks_, [&](unsigned char kind, std::string_view name) {
            if (kept && kind != listing::kOther) listing::append(kept->entries, kind, name);
            return keep(level, kind, name);
        });
    }
    if (goOn && readAhead_ && !take)
        readAhead_->submit(std::string_view(path_).substr(0, level.pathLength), level.subfolders);
    return goOn;
}

void TrackScan::note(std::size_t parent, std::string_view name,
                     const std::optional<platform::DirectoryId>& id) {
    if (record_ && id)
        record_->folders()[levels_[parent].record].subfolders.push_back({std::string(name), *id});
}

std::optional<platform::DirectoryId> TrackScan::idOf(std::size_t parent, const char* name) {
    // A subfolder the walk cannot enter still has an identity, which a folder watch keeps.
    if (!record_) return std::nullopt;
    struct stat st {};
    const Level& level = levels_[parent];
    const int status = level.dir.isOpen() ? ::fstatat(level.dir.fd(), name, &st, 0)
                                          : ::stat((path_.substr(0, level.pathLength) + name).c_str(), &st);
    if (status != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return platform::DirectoryId{st.st_dev, st.st_ino};
}

long TrackScan::inputBlocks() {
    rusage usage{};
    return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_inblock : 0;
}

bool TrackScan::waitedForTheDisk() {
    // A slow open on a loaded machine may only have waited for a core, and a few cold folders in a warm
    // tree are no cold tree: there the read-ahead's threads cost some three times the walk's CPU and gain
    // nothing. A cold tree has the walk read blocks from the disk for every folder (some sixteen here).
    return readAheadAfter_ == std::chrono::nanoseconds::zero() ||
           inputBlocks() - inputBlocksAtStart_ >= static_cast<long>(std::max<std::size_t>(opened_, 1));
}

void TrackScan::startReadAhead(std::size_t top) {
    readAhead_ = std::make_unique<ListingReadAhead>(pseudoDevices_,
                                                    std::vector<std::string>(masks_.begin(), masks_.end()),
                                                    kReadAheadThreads, readAheadThreads_, probe_, record_);
    // What the walk has yet to enter, the deepest level's last so that it is read first.
    for (std::size_t i = 0; i <= top; ++i) {
        const Level& level = levels_[i];
        readAhead_->submit(std::string_view(path_).substr(0, level.pathLength),
                           std::string_view(level.subfolders).substr(level.nextSubfolder));
    }
}

void TrackScan::stopReadAhead() {
    if (readAhead_) readAhead_->stop();
}

bool TrackScan::admit(platform::DirectoryId id) {
    if (std::find(pseudoDevices_.begin(), pseudoDevices_.end(), id.device) != pseudoDevices_.end())
        return false;
    return read_.insert(id).second;
}

void TrackScan::limitOpenLevels(std::size_t top) {
    if (top <= kMaxOpenLevels + 1) return;
    std::size_t open = 0, shallowest = 0;
    for (std::size_t i = 1; i < top; ++i) {
        if (levels_[i].dir.isOpen()) {
            if (open++ == 0) shallowest = i;
        }
    }
    if (open > kMaxOpenLevels) levels_[shallowest].dir.close();
}

bool TrackScan::reopen(std::size_t index) {
    // Walk down by name from the nearest open ancestor (or the scanned folder's path), checking each
    // step's identity so that a tree changed meanwhile is not taken for the one being walked. Levels
    // passed on the way that still have subfolders keep their directory, up to the budget, so the
    // walk back up does not repeat this from the top for every level.
    std::size_t base = index;
    while (base > 0 && !levels_[base - 1].dir.isOpen()) --base;
    platform::DirectorySearch walk;  // the last directory opened that no level keeps
    const platform::DirectorySearch* parent = nullptr;
    if (base == 0) {
        walk = platform::DirectorySearch(path_.substr(0, levels_[0].pathLength), probe_);
        if (walk.id() != levels_[0].id) return false;
        levels_[0].dir = std::move(walk);
        if (index == 0) return true;
        parent = &levels_[0].dir;
        base = 1;
    } else {
        parent = &levels_[base - 1].dir;
    }
    std::string component;
    for (std::size_t i = base; i <= index; ++i) {
        const std::size_t begin = levels_[i - 1].pathLength;
        component.assign(path_, begin, levels_[i].pathLength - 1 - begin);
        platform::DirectorySearch next = parent->openChild(component.c_str());
        if (next.id() != levels_[i].id) return false;
        if (i == index || (levels_[i].hasSubfoldersLeft() && index - i < kMaxOpenLevels)) {
            levels_[i].dir = std::move(next);
            parent = &levels_[i].dir;
        } else {
            walk = std::move(next);
            parent = &walk;
        }
    }
    return true;
}

}  // namespace quillfen::tracklist
