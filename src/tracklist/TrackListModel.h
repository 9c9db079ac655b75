#pragma once

#include <QAbstractListModel>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tracklist/FolderWatch.h"

namespace quillfen::tracklist {

// Entries in order, each a file name and the index of its folder in a table kept elsewhere. Names and
// their ends are kept in blocks of at most a fixed number of entries, so growth never copies them all and
// the peak stays close to what is kept, and a splice rewrites only the blocks it touches; an entry costs
// 4 bytes beyond its name, a run of one folder 8 more.
class EntryNames {
  public:
    void add(std::uint32_t folder, std::string_view name);
    std::size_t size() const { return size_; }
    std::string_view name(std::size_t i) const;
    std::uint32_t folder(std::size_t i) const;
    void clear();
    // Keeps the first `n` entries only.
    void truncate(std::size_t n);
    // Entries [from, to) become `with`'s; only the blocks holding them are written again.
    void replace(std::size_t from, std::size_t to, const EntryNames& with);
    std::size_t runCount() const { return runs_.size(); }
    // Each run's folder becomes renumber(folder), called in the runs' order.
    template <typename Renumber>
    void renumberFolders(Renumber&& renumber) {
        for (Run& run : runs_) run.folder = renumber(run.folder);
    }
    void compact();
    std::size_t storageBytes() const;

    // Reads entries one after another (forwards or backwards) without searching for each one's block.
    class Reader {
      public:
        explicit Reader(const EntryNames& names) : names_(names) {}
        std::string_view name(std::size_t i);
        std::uint32_t folder(std::size_t i);

      private:
        const EntryNames& names_;
        std::size_t block_ = 0, run_ = 0;
    };

    // Longer names are refused: offsets within a block must fit 32 bits.
    static constexpr std::size_t kMaxName = 1 << 20;

  private:
    static constexpr std::size_t kBlockSize = 4096;
    struct Block {
        std::string names;                // one after another
        std::vector<std::uint32_t> ends;  // end of each name in `names`
    };
    struct Run {
        std::uint32_t first;  // entry index where the run starts
        std::uint32_t folder;
    };
    std::size_t blockOf(std::size_t i) const;
    static std::string_view nameIn(const Block& block, std::size_t j);
    void addRun(std::size_t first, std::uint32_t folder);

    // No store grows beyond a block, so that none is copied whole when the list grows or is compacted
    // (copying the name ends of 800,000 entries at once cost some 15 ms).
    std::vector<Block> blocks_;        // of up to kBlockSize entries each
    std::vector<std::size_t> starts_;  // each block's first entry
    std::vector<Run> runs_;
    std::size_t size_ = 0;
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
    // Keeps an entry aside; releaseHeld() queues the kept entries, in the order they were kept.
    void hold(std::string_view folder, std::string_view name);
    // Queues up to `most` kept entries after those already queued; true once all are, their store
    // given back. A caller lets events in between steps: 200,000 entries take some 15 ms.
    bool releaseHeld(std::size_t most = std::numeric_limits<std::size_t>::max());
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

    // Makes the rows `list` (a fresh walk's, all flushed: no entry queued or held). Every persistent
    // index, the view's selection and current row among them, stays on its entry, or becomes invalid
    // with it. For each of `rows` (rows before the change), `moved` gets its row after it (-1: gone) and
    // `followers` the row after it of the first later entry that stays (-1: none). False, and nothing
    // done, when the rows are `list` already. Compares the whole list from both ends.
    bool replaceRows(const ListSegments& list, std::span<const int> rows, std::vector<int>& moved,
                     std::vector<int>& followers);
    // The same with a watch's update: only the rows it changes are read and written (a whole one is
    // compared as above). False, and nothing done, when it changes nothing or does not build on these
    // rows (see buildsOn).
    bool replaceRows(const ListUpdate& update, std::span<const int> rows, std::vector<int>& moved,
                     std::vector<int>& followers);
    // Whether `update` applies to the rows as they are: whole, or made for this many rows, all flushed.
    bool buildsOn(const ListUpdate& update) const;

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
    // Rows at the start that are `list`'s first entries already.
    std::size_t sameRows(const ListSegments& list) const;
    // Of the rows after the first `after`, those at the end that are `list`'s last entries already.
    std::size_t sameEnd(const ListSegments& list, std::size_t total, std::size_t after) const;
    // Rows [row, row + rows) become `take` entries of `segments` after their first `skip`.
    struct Splice {
        std::size_t row, rows;
        std::span<const ListSegment> segments;
        std::size_t skip, take;
        // visit(segment, name, i) for each new entry, i counting from 0.
        template <typename Visit>
        void forEach(const Visit& visit) const;
    };
    // Splices in the order of their rows, none overlapping; moves the persistent indexes and tells
    // where `rows` went, as replaceRows() says.
    bool splice_(std::span<const Splice> splices, std::span<const int> rows, std::vector<int>& moved,
                 std::vector<int>& followers);
    void compactFolders();
    std::uint32_t folderIndex(std::string_view folder);
    std::string_view folderPath(std::uint32_t index) const;

    static constexpr std::size_t kFolderBlock = 256 * 1024;
    struct FolderEnd {
        std::uint32_t block;  // in folderBlocks_
        std::uint32_t end;    // of the folder's path in its block
    };
    std::vector<std::string> folderBlocks_;  // folders' paths one after another, up to kFolderBlock bytes
    std::vector<FolderEnd> folderEnds_;
    EntryNames entries_;  // rows, then queued ones
    EntryNames held_;
    std::size_t heldReleased_ = 0;  // kept entries already queued
    std::size_t pathBytes_ = 0;
    int rows_ = 0;
};

}  // namespace quillfen::tracklist
