#include "tracklist/TrackScan.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/MountTable.h"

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
    pseudoDevices_ = platform::pseudoFileSystemDevices();

    platform::DirectorySearch root(path_);
    platform::DirectoryId rootId;
    if (!root.isOpen() || !admit(root, rootId)) return true;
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
    if (!readLevel(enter(0, std::move(root), rootId))) return false;
    for (;;) {
        Level& level = levels_[top];
        if (!level.hasSubfoldersLeft()) {
            level.dir.close();
            if (top == 0) break;
            --top;
            continue;
        }
        const char* name = level.subfolders.data() + level.nextSubfolder;
        const std::size_t nameLength = std::strlen(name);
        level.nextSubfolder += nameLength + 1;
        if (!level.dir.isOpen() && !reopen(top)) {
            level.nextSubfolder = level.subfolders.size();
            continue;
        }
        const auto opening = std::chrono::steady_clock::now();
        platform::DirectorySearch child = level.dir.openChild(name);
        if (!readAhead_ && std::chrono::steady_clock::now() - opening >= readAheadAfter_ &&
            waitedForTheDisk())
            startReadAhead(top);
        if (!level.hasSubfoldersLeft()) level.dir.close();  // that was its last subfolder
        if (!tick(kDirectoryCost)) return false;
        platform::DirectoryId childId;
        if (!child.isOpen() || !admit(child, childId)) continue;

        path_.resize(level.pathLength);
        path_.append(name, nameLength);
        path_.push_back('/');
        ++top;
        Level& sub = enter(top, std::move(child), childId);  // `level` may dangle from here on
        limitOpenLevels(top);
        if (!readLevel(sub)) return false;
    }
    stopReadAhead();
    return true;
}

long TrackScan::inputBlocks() {
    rusage usage{};
    return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_inblock : 0;
}

bool TrackScan::waitedForTheDisk() {
    // A slow open on a loaded machine may only have waited for a core; this thread's reads from the
    // disk tell a cold tree.
    return readAheadAfter_ == std::chrono::nanoseconds::zero() || inputBlocks() > inputBlocksAtStart_;
}

void TrackScan::startReadAhead(std::size_t top) {
    readAhead_ = std::make_unique<ListingReadAhead>(pseudoDevices_, kReadAheadThreads, readAheadThreads_);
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

bool TrackScan::admit(const platform::DirectorySearch& dir, platform::DirectoryId& id) {
    const auto known = dir.id();
    if (!known) return false;
    id = *known;
    if (std::find(pseudoDevices_.begin(), pseudoDevices_.end(), id.device) != pseudoDevices_.end())
        return false;
    return read_.insert(id).second;
}

bool TrackScan::readLevel(Level& level) {
    platform::DirectorySearch& dir = level.dir;
    while (dir.next()) {
        if (!tick(1)) return false;
        const std::string_view name = dir.name();
        std::size_t mask = 0;
        while (mask < masks_.size() && !matchesMask(name, masks_[mask])) ++mask;
        if (mask < masks_.size() && !dir.isDirectory()) {
            sink_.found(path_, name, mask);  // path_ is this level's folder while it is read
        } else if (name.front() != '.' && dir.isDirectory()) {
            level.subfolders.append(name);
            level.subfolders.push_back('\0');
        }
    }
    return true;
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
        walk = platform::DirectorySearch(path_.substr(0, levels_[0].pathLength));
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
