#include "tracklist/TrackScan.h"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillfen::tracklist {

namespace {

// Entries read between two looks at the clock: about 10 µs of reading, so the clock costs nothing.
constexpr unsigned kCheckEvery = 128;
// The clock is read after every directory opened: on a cold disk one open can take milliseconds.
constexpr unsigned kDirectoryCost = kCheckEvery;
// Directories held open on the descent besides the top one and the scanned folder; deeper trees
// close the shallowest and reopen it by name when the walk comes back to it.
constexpr std::size_t kMaxOpenLevels = 64;

// Kinds of subfolder: a directory by its entry's type, or one reached through a link (or an entry of
// unknown type) whose identity must be checked against the descent path.
constexpr char kPlainFolder = 'd';
constexpr char kReachedByLink = 'l';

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

bool TrackScan::scanFolder(std::string_view folder, std::string_view mask) {
    if (folder.empty()) {
        path_ = platform::currentDirectory();
        if (path_.empty()) return true;
    } else {
        path_.assign(folder);
    }
    if (path_.back() != '/') path_.push_back('/');
    lastYield_ = std::chrono::steady_clock::now();
    sinceCheck_ = 0;

    platform::DirectorySearch root(path_);
    if (!root.isOpen()) return true;
    struct Closer {
        std::vector<Level>& levels;
        ~Closer() {
            for (auto& level : levels) level.dir.close();
        }
    } closer{levels_};

    auto enter = [&](std::size_t index, platform::DirectorySearch dir,
                     std::optional<platform::DirectoryId> id) -> Level& {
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
    if (!readLevel(enter(0, std::move(root), std::nullopt), mask)) return false;
    for (;;) {
        Level& level = levels_[top];
        if (!level.hasSubfoldersLeft()) {
            level.dir.close();
            if (top == 0) break;
            --top;
            continue;
        }
        const char kind = level.subfolders[level.nextSubfolder];
        const char* name = level.subfolders.data() + level.nextSubfolder + 1;
        const std::size_t nameLength = std::strlen(name);
        level.nextSubfolder += nameLength + 2;
        if (!level.dir.isOpen() && !reopen(top)) {
            level.nextSubfolder = level.subfolders.size();
            continue;
        }
        platform::DirectorySearch child = level.dir.openChild(name);
        if (!level.hasSubfoldersLeft()) level.closeKeepingId();  // that was its last subfolder
        if (!tick(kDirectoryCost)) return false;
        if (!child.isOpen()) continue;
        // Only a link can lead back up the descent path.
        std::optional<platform::DirectoryId> childId;
        if (kind == kReachedByLink) {
            childId = child.id();
            if (!childId || onDescentPath(top, *childId)) continue;
        }

        path_.resize(level.pathLength);
        path_.append(name, nameLength);
        path_.push_back('/');
        ++top;
        Level& sub = enter(top, std::move(child), childId);  // `level` may dangle from here on
        limitOpenLevels(top);
        if (!readLevel(sub, mask)) return false;
    }
    return true;
}

bool TrackScan::readLevel(Level& level, std::string_view mask) {
    platform::DirectorySearch& dir = level.dir;
    while (dir.next()) {
        if (!tick(1)) return false;
        const std::string_view name = dir.name();
        if (matchesMask(name, mask) && !dir.isDirectory()) {
            path_.resize(level.pathLength);
            path_.append(name);
            sink_.found(path_);
        } else if (name.front() != '.' && dir.isDirectory()) {
            level.subfolders.push_back(dir.type() == DT_DIR ? kPlainFolder : kReachedByLink);
            level.subfolders.append(name);
            level.subfolders.push_back('\0');
        }
    }
    return true;
}

void TrackScan::Level::closeKeepingId() {
    if (!id) id = dir.id();
    dir.close();
}

bool TrackScan::onDescentPath(std::size_t top, const platform::DirectoryId& id) {
    for (std::size_t i = 0; i <= top; ++i) {
        Level& level = levels_[i];
        if (!level.id) level.id = level.dir.id();
        if (level.id == id) return true;
    }
    return false;
}

void TrackScan::limitOpenLevels(std::size_t top) {
    if (top <= kMaxOpenLevels + 1) return;
    std::size_t open = 0, shallowest = 0;
    for (std::size_t i = 1; i < top; ++i) {
        if (levels_[i].dir.isOpen()) {
            if (open++ == 0) shallowest = i;
        }
    }
    if (open > kMaxOpenLevels) levels_[shallowest].closeKeepingId();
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
        if (!levels_[0].id || walk.id() != levels_[0].id) return false;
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
        if (!levels_[i].id || next.id() != levels_[i].id) return false;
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
