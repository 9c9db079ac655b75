#pragma once

#include <QAbstractListModel>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::tracklist {

// The track list's entries. Each entry is shown as a blank then its full path; the path bytes of all
// entries live in one contiguous buffer, and display text is made only for rows being drawn.
class TrackListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit TrackListModel(QObject* parent = nullptr);

    // Queues an entry; it becomes a row at the next flush().
    void append(std::string_view path);
    // Inserts every queued entry as rows in one insertion.
    void flush();
    // Removes every row and queued entry.
    void clear();

    // Rows shown (queued entries not counted).
    int count() const;
    // Entries queued for the next flush().
    int queued() const { return static_cast<int>(ends_.size()) - rows_; }

    // The path bytes of row i exactly; empty for -1 or out of range.
    std::string EntryPath(int i) const;
    // The same without a copy; valid until the next append or clear.
    std::string_view pathView(int i) const;
    // Row i's text: a blank, then the path decoded as UTF-8 (invalid bytes shown as U+FFFD).
    QString entryText(int i) const;

    // Gives back the spare capacity left by growth; a scan calls it when the list is complete.
    void compact();
    // Heap bytes held for the entries, and the part of it that is path bytes.
    std::size_t storageBytes() const;
    std::size_t pathBytes() const;

    // Without the base class's virtual checks: a list view asks for every row's index at each layout.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    std::string bytes_;
    std::vector<std::uint64_t> ends_;  // end offset in bytes_ of each entry, rows then queued ones
    int rows_ = 0;
};

}  // namespace quillfen::tracklist
