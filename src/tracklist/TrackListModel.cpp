#include "tracklist/TrackListModel.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_map>

#include "platform/PathText.h"
#include "tracklist/TrackScan.h"

namespace quillfen::tracklist {

void EntryNames::add(std::uint32_t folder, std::string_view name) {
    const std::size_t i = size_;
    if ((i & (kBlockSize - 1)) == 0) {
        // A full block is trimmed now, so that compact() at the end of a scan has only the last to do.
        if (!blocks_.empty()) blocks_.back().names.shrink_to_fit();
        blocks_.emplace_back().ends.reserve(kBlockSize);
    }
    Block& block = blocks_.back();
    block.names.append(name);
    block.ends.push_back(static_cast<std::uint32_t>(block.names.size()));
    ++size_;
    if (runs_.empty() || runs_.back().folder != folder)
        runs_.push_back({static_cast<std::uint32_t>(i), folder});
}

std::string_view EntryNames::name(std::size_t i) const {
    const Block& block = blocks_[i >> kBlockBits];
    const std::size_t j = i & (kBlockSize - 1);
    const std::uint32_t begin = j == 0 ? 0 : block.ends[j - 1];
    return std::string_view(block.names).substr(begin, block.ends[j] - begin);
}

std::uint32_t EntryNames::folder(std::size_t i) const {
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), i,
                                        [](std::size_t entry, const Run& run) { return entry < run.first; });
    return std::prev(after)->folder;
}

void EntryNames::clear() {
    blocks_.clear();
    runs_.clear();
    size_ = 0;
}

void EntryNames::truncate(std::size_t n) {
    if (n >= size_) return;
    blocks_.resize((n + kBlockSize - 1) >> kBlockBits);
    if (const std::size_t inLast = n & (kBlockSize - 1); inLast != 0) {
        Block& block = blocks_.back();
        block.ends.resize(inLast);
        block.names.resize(block.ends.back());
    }
    while (!runs_.empty() && runs_.back().first >= n) runs_.pop_back();
    size_ = n;
}

void EntryNames::compact() {
    // Only the last block has spare room; the others were trimmed as they filled.
    if (!blocks_.empty()) {
        blocks_.back().names.shrink_to_fit();
        blocks_.back().ends.shrink_to_fit();
    }
    blocks_.shrink_to_fit();
    runs_.shrink_to_fit();
}

std::size_t EntryNames::storageBytes() const {
    std::size_t bytes = blocks_.capacity() * sizeof(blocks_[0]) + runs_.capacity() * sizeof(runs_[0]);
    for (const Block& block : blocks_)
        bytes += block.names.capacity() + block.ends.capacity() * sizeof(block.ends[0]);
    return bytes;
}

// ---------------------------------------------------------------------------------------------------------

TrackListModel::TrackListModel(QObject* parent) : QAbstractListModel(parent) {}

bool TrackListModel::full(std::string_view name) const {
    // A view's rows are counted in int; entries beyond that could never be shown or chosen.
    return entries_.size() + held_.size() >= static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
           name.size() > EntryNames::kMaxName;
}

std::uint32_t TrackListModel::folderIndex(std::string_view folder) {
    // A walk finds all of a folder's files before it moves on, so only the last folder can recur.
    if (!folderEnds_.empty() && folderPath(static_cast<std::uint32_t>(folderEnds_.size() - 1)) == folder)
        return static_cast<std::uint32_t>(folderEnds_.size() - 1);
    // A path that would overflow the block starts a new one (a longer path gets one of its own), so no
    // block is ever copied whole; the full one is trimmed once.
    if (folderBlocks_.empty() ||
        (!folderBlocks_.back().empty() && folderBlocks_.back().size() + folder.size() > kFolderBlock)) {
        if (!folderBlocks_.empty()) folderBlocks_.back().shrink_to_fit();
        folderBlocks_.emplace_back().reserve(std::max(kFolderBlock, folder.size()));
    }
    std::string& block = folderBlocks_.back();
    block.append(folder);
    folderEnds_.push_back(
        {static_cast<std::uint32_t>(folderBlocks_.size() - 1), static_cast<std::uint32_t>(block.size())});
    return static_cast<std::uint32_t>(folderEnds_.size() - 1);
}

std::string_view TrackListModel::folderPath(std::uint32_t index) const {
    const FolderEnd end = folderEnds_[index];
    const std::uint32_t begin =
        index == 0 || folderEnds_[index - 1].block != end.block ? 0 : folderEnds_[index - 1].end;
    return std::string_view(folderBlocks_[end.block]).substr(begin, end.end - begin);
}

void TrackListModel::append(std::string_view folder, std::string_view name) {
    if (full(name)) return;
    entries_.add(folderIndex(folder), name);
    pathBytes_ += folder.size() + name.size();
}

void TrackListModel::append(std::string_view path) {
    const std::size_t cut = path.rfind('/') + 1;  // 0 without a '/'
    append(path.substr(0, cut), path.substr(cut));
}

void TrackListModel::hold(std::string_view folder, std::string_view name) {
    if (full(name)) return;
    held_.add(folderIndex(folder), name);
    pathBytes_ += folder.size() + name.size();
}

bool TrackListModel::releaseHeld(std::size_t most) {
    const std::size_t end = heldReleased_ + std::min(most, held_.size() - heldReleased_);
    for (; heldReleased_ < end; ++heldReleased_)
        entries_.add(held_.folder(heldReleased_), held_.name(heldReleased_));
    if (heldReleased_ < held_.size()) return false;
    held_.clear();
    held_.compact();
    heldReleased_ = 0;
    return true;
}

void TrackListModel::flush() {
    const int total = static_cast<int>(entries_.size());
    if (total == rows_) return;
    beginInsertRows(QModelIndex(), rows_, total - 1);
    rows_ = total;
    endInsertRows();
}

void TrackListModel::clear() {
    beginResetModel();
    // Capacity is kept for the refill that usually follows; compact() gives it back.
    folderBlocks_.clear();
    folderEnds_.clear();
    entries_.clear();
    held_.clear();
    heldReleased_ = 0;
    pathBytes_ = 0;
    rows_ = 0;
    endResetModel();
}

void TrackListModel::compact() {
    if (!folderBlocks_.empty()) folderBlocks_.back().shrink_to_fit();
    folderBlocks_.shrink_to_fit();
    folderEnds_.shrink_to_fit();
    entries_.compact();
    held_.compact();
}

std::size_t TrackListModel::sameRows(const ListSegments& list) const {
    std::size_t row = 0;
    for (const ListSegment& segment : list) {
        for (const std::string& name : segment.names) {
            if (row >= static_cast<std::size_t>(rows_) || entries_.name(row) != name ||
                folderPath(entries_.folder(row)) != segment.folder)
                return row;
            ++row;
        }
    }
    return row;
}

bool TrackListModel::replaceRows(const ListSegments& list, std::span<const int> rows, std::vector<int>& moved,
                                 std::vector<int>& followers) {
    moved.assign(rows.begin(), rows.end());
    followers.assign(rows.size(), -1);
    if (queued() != 0 || held_.size() != 0) return false;
    std::size_t total = 0;
    for (const ListSegment& segment : list) total += segment.names.size();
    const std::size_t same = sameRows(list);
    if (same == total && same == static_cast<std::size_t>(rows_)) return false;

    // Rows before `same` stay; a later one goes to its folder's segment of its mask, by its name there.
    struct Place {
        std::size_t segment;
        std::size_t start;
    };
    std::unordered_map<std::string, Place> places;
    bool placed = false;
    const auto newRow = [&](int row) -> int {
        if (row < 0 || row >= rows_) return -1;
        const auto at = static_cast<std::size_t>(row);
        if (at < same) return row;
        if (!placed) {
            placed = true;
            std::size_t start = 0;
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (start + list[i].names.size() > same)
                    places.emplace((list[i].wav ? "w" : "m") + list[i].folder, Place{i, start});
                start += list[i].names.size();
            }
        }
        const std::string_view name = entries_.name(at);
        const bool wav = !matchesMask(name, "*.mp3");
        const auto place = places.find((wav ? "w" : "m") + std::string(folderPath(entries_.folder(at))));
        if (place == places.end()) return -1;
        const auto& names = list[place->second.segment].names;
        const auto found = std::find(names.begin(), names.end(), name);
        if (found == names.end()) return -1;
        const std::size_t to = place->second.start + static_cast<std::size_t>(found - names.begin());
        return to < same ? -1 : static_cast<int>(to);
    };

    emit layoutAboutToBeChanged();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        moved[i] = newRow(rows[i]);
        if (rows[i] < 0) continue;
        for (int later = rows[i] + 1; later < rows_; ++later) {
            if (const int to = newRow(later); to >= 0) {
                followers[i] = to;
                break;
            }
        }
    }
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        const int to = newRow(index.row());
        after.push_back(to >= 0 ? createIndex(to, 0) : QModelIndex());
    }

    // Only what follows the rows that stay is written again. Each splice adds the folders it writes to
    // the table; once those outnumber the folders in use, the table is made afresh.
    std::size_t keep = same;
    if (folderEnds_.size() > 2 * entries_.runCount() + 1024) keep = 0;
    for (std::size_t row = keep; row < static_cast<std::size_t>(rows_); ++row)
        pathBytes_ -= folderPath(entries_.folder(row)).size() + entries_.name(row).size();
    if (keep == 0) {
        folderBlocks_.clear();
        folderEnds_.clear();
        entries_.clear();
        pathBytes_ = 0;
    } else {
        entries_.truncate(keep);
    }
    std::size_t row = 0;
    for (const ListSegment& segment : list) {
        for (const std::string& name : segment.names) {
            if (row++ >= keep) append(segment.folder, name);
        }
    }
    rows_ = static_cast<int>(entries_.size());
    compact();

    changePersistentIndexList(before, after);
    emit layoutChanged();
    return true;
}

int TrackListModel::count() const { return rows_; }

std::string TrackListModel::EntryPath(int i) const {
    if (i < 0 || i >= rows_) return {};
    const std::size_t row = static_cast<std::size_t>(i);
    std::string path(folderPath(entries_.folder(row)));
    path.append(entries_.name(row));
    return path;
}

QString TrackListModel::entryText(int i) const {
    // Invalid bytes show as U+FFFD here; EntryPath keeps them.
    return QLatin1Char(' ') + platform::displayPath(EntryPath(i));
}

std::size_t TrackListModel::storageBytes() const {
    std::size_t bytes =
        folderBlocks_.capacity() * sizeof(folderBlocks_[0]) + folderEnds_.capacity() * sizeof(folderEnds_[0]);
    for (const std::string& block : folderBlocks_) bytes += block.capacity();
    return bytes + entries_.storageBytes() + held_.storageBytes();
}

QModelIndex TrackListModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || row >= rows_ || column != 0 || parent.isValid()) return {};
    return createIndex(row, column);
}

int TrackListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant TrackListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() != 0 || index.row() >= rows_) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return entryText(index.row());
    return {};
}

}  // namespace quillfen::tracklist
