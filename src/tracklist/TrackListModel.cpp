#include "tracklist/TrackListModel.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "platform/PathText.h"

namespace quillfen::tracklist {

void EntryNames::add(std::uint32_t folder, std::string_view name) {
    const std::size_t i = nameEnds_.size();
    if ((i & ((1u << kBlockBits) - 1)) == 0) {
        // A full block is trimmed now, so that compact() at the end of a scan has only the last to do.
        if (!blocks_.empty()) blocks_.back().shrink_to_fit();
        blocks_.emplace_back();
    }
    std::string& block = blocks_.back();
    block.append(name);
    nameEnds_.push_back(static_cast<std::uint32_t>(block.size()));
    if (runs_.empty() || runs_.back().folder != folder)
        runs_.push_back({static_cast<std::uint32_t>(i), folder});
}

std::string_view EntryNames::name(std::size_t i) const {
    const std::uint32_t begin = (i & ((1u << kBlockBits) - 1)) == 0 ? 0 : nameEnds_[i - 1];
    return std::string_view(blocks_[i >> kBlockBits]).substr(begin, nameEnds_[i] - begin);
}

std::uint32_t EntryNames::folder(std::size_t i) const {
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), i,
                                        [](std::size_t entry, const Run& run) { return entry < run.first; });
    return std::prev(after)->folder;
}

void EntryNames::clear() {
    blocks_.clear();
    nameEnds_.clear();
    runs_.clear();
}

void EntryNames::compact() {
    for (std::string& block : blocks_) block.shrink_to_fit();
    blocks_.shrink_to_fit();
    nameEnds_.shrink_to_fit();
    runs_.shrink_to_fit();
}

std::size_t EntryNames::storageBytes() const {
    std::size_t bytes = blocks_.capacity() * sizeof(blocks_[0]) +
                        nameEnds_.capacity() * sizeof(nameEnds_[0]) + runs_.capacity() * sizeof(runs_[0]);
    for (const std::string& block : blocks_) bytes += block.capacity();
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
    folders_.append(folder);
    folderEnds_.push_back(folders_.size());
    return static_cast<std::uint32_t>(folderEnds_.size() - 1);
}

std::string_view TrackListModel::folderPath(std::uint32_t index) const {
    const std::size_t begin = index == 0 ? 0 : folderEnds_[index - 1];
    return std::string_view(folders_).substr(begin, folderEnds_[index] - begin);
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

void TrackListModel::releaseHeld() {
    for (std::size_t i = 0; i < held_.size(); ++i) entries_.add(held_.folder(i), held_.name(i));
    held_.clear();
    held_.compact();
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
    folders_.clear();
    folderEnds_.clear();
    entries_.clear();
    held_.clear();
    pathBytes_ = 0;
    rows_ = 0;
    endResetModel();
}

void TrackListModel::compact() {
    folders_.shrink_to_fit();
    folderEnds_.shrink_to_fit();
    entries_.compact();
    held_.compact();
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
    return folders_.capacity() + folderEnds_.capacity() * sizeof(folderEnds_[0]) + entries_.storageBytes() +
           held_.storageBytes();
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
