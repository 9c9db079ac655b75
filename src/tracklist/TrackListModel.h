#pragma once

#include <QAbstractListModel>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::tracklist {

// Entries in order, each a file name and the index of its folder in a table kept elsewhere. Names are
// kept in blocks of a fixed number of entries, so growth never copies them all and the peak stays close
// to what is kept; an entry costs 4 bytes beyond its name, and a run of entries of one folder 8 more.
class EntryNames {
  public:
    void add(std::uint32_t folder, std::string_view name);
    std::size_t size() const { return nameEnds_.size(); }
    std::string_view name(std::size_t i) const;
    std::uint32_t folder(std::size_t i) const;
    void clear();
    void compact();
    std::size_t storageBytes() const;

    // Longer names are refused: offsets within a block must fit 32 bits.
    static constexpr std::size_t kMaxName = 1 << 20;

  private:
    static constexpr unsigned kBlockBits = 12;
    struct Run {
        std::uint32_t first;  // entry index where the run starts
        std::uint32_t folder;
    };

    std::vector<std::string> blocks_;      // the names of 2^kBlockBits entries each
    std::vector<std::uint32_t> nameEnds_;  // end of each name in its block
    std::vector<Run> runs_;
};

// The track list's entries. Each entry is shown as a blank then its full path. A folder's path is kept
// once, each entry as its name and a reference to that folder; display text is made only for rows
// being drawn.
class TrackListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit TrackListModel(QObject* parent = nullptr);

    // Queues an entry for the file `name` in `folder` (the folder's path ending in '/'); it becomes a
    // row at the next flush().
    void append(std::string_view folder, std::string_view name);
    // The same for a full path, cut after its last '/'.
    void append(std::string_view path);
    // Keeps an entry aside; releaseHeld() queues every kept entry, in the order they were kept.
    void hold(std::string_view folder, std::string_view name);
    void releaseHeld();
    // Inserts every queued entry as rows in one insertion.
    void flush();
    // Removes every row, queued and held entry.
    void clear();

    // Rows shown (queued entries not counted).
    int count() const;
    // Entries queued for the next flush().
    int queued() const { return static_cast<int>(entries_.size()) - rows_; }

    // The path bytes of row i exactly; empty for -1 or out of range.
    std::string EntryPath(int i) const;
    // Row i's text: a blank, then the path decoded as UTF-8 (invalid bytes shown as U+FFFD).
    QString entryText(int i) const;

    // Gives back the spare capacity left by growth; a scan calls it when the list is complete.
    void compact();
    // Heap bytes held for the entries, and the bytes of their full paths (rows, queued and held).
    std::size_t storageBytes() const;
    std::size_t pathBytes() const { return pathBytes_; }

    // Without the base class's virtual checks: a list view asks for every row's index at each layout.
    QModelIndex index(int row, int column = 0, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    bool full(std::string_view name) const;
    std::uint32_t folderIndex(std::string_view folder);
    std::string_view folderPath(std::uint32_t index) const;

    std::string folders_;  // every folder's path, one after another
    std::vector<std::uint64_t> folderEnds_;
    EntryNames entries_;  // rows, then queued ones
    EntryNames held_;
    std::size_t pathBytes_ = 0;
    int rows_ = 0;
};

}  // namespace quillfen::tracklist
