#include "tracklist/TrackListModel.h"

#include <limits>

#include "platform/PathText.h"

namespace quillfen::tracklist {

TrackListModel::TrackListModel(QObject* parent) : QAbstractListModel(parent) {}

void TrackListModel::append(std::string_view path) {
    // A view's rows are counted in int; entries beyond that could never be shown or chosen.
    if (ends_.size() >= static_cast<std::size_t>(std::numeric_limits<int>::max())) return;
    bytes_.append(path);
    ends_.push_back(bytes_.size());
}

void TrackListModel::flush() {
    const int total = static_cast<int>(ends_.size());
    if (total == rows_) return;
    beginInsertRows(QModelIndex(), rows_, total - 1);
    rows_ = total;
    endInsertRows();
}

void TrackListModel::clear() {
    beginResetModel();
    bytes_.clear();  // capacity kept for the refill that usually follows; compact() gives it back
    ends_.clear();
    rows_ = 0;
    endResetModel();
}

void TrackListModel::compact() {
    bytes_.shrink_to_fit();
    ends_.shrink_to_fit();
}

int TrackListModel::count() const { return rows_; }

std::string_view TrackListModel::pathView(int i) const {
    if (i < 0 || i >= rows_) return {};
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
}

std::string TrackListModel::EntryPath(int i) const { return std::string(pathView(i)); }

QString TrackListModel::entryText(int i) const {
    const std::string_view path = pathView(i);
    // Invalid bytes show as U+FFFD here; EntryPath keeps them.
    return QLatin1Char(' ') + platform::displayPath(path);
}

std::size_t TrackListModel::storageBytes() const {
    return bytes_.capacity() + ends_.capacity() * sizeof(ends_[0]);
}

std::size_t TrackListModel::pathBytes() const { return bytes_.size(); }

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
