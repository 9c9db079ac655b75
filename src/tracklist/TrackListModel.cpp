/*
 * Stores a long track list compactly and shows it to a view as a flat Qt list. A name goes through
 * append() or hold() into an EntryNames store, with its folder as an index into one table of paths
 * that both stores share. Held entries pass through releaseHeld() to the queue, and flush() turns
 * queued entries into rows by raising rows_. A later walk or update reaches splice_() through
 * replaceRows(), which needs everything flushed and nothing held; it swaps only the rows that
 * differ, while persistent indexes follow their entries.
 */
#include "tracklist/TrackListModel.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_map>

#include "platform/PathText.h"
#include "tracklist/TrackScan.h"

namespace quillfen::tracklist {

// A run stores only its start; it ends where the next one starts, or at size_. Entries 0, 1 and 2
// in folders 3, 3 and 5 give the runs {0, 3} and {2, 5}.
void EntryNames::addRun(std::size_t first, std::uint32_t folder) {
    if (runs_.empty() || runs_.back().folder != folder)
        runs_.push_back({static_cast<std::uint32_t>(first), folder});
}

void EntryNames::add(std::uint32_t folder, std::string_view name) {
    if (blocks_.empty() || blocks_.back().ends.size() == kBlockSize) {
        // A full block is trimmed now, so that compact() at the end of a scan has only the last to do.
        if (!blocks_.empty()) blocks_.back().names.shrink_to_fit();
        blocks_.emplace_back().ends.reserve(kBlockSize);
        // size_ is still the index of the entry about to be added, so it is the new block's first
        // entry.
        starts_.push_back(size_);
    }
    Block& block = blocks_.back();
    block.names.append(name);
    block.ends.push_back(static_cast<std::uint32_t>(block.names.size()));
    addRun(size_, folder);
    ++size_;
}

// Blocks can be shorter than kBlockSize after replace(), so the block is searched for rather than
// computed by division. With starts 0, 4096 and 5000, entry 4096 gives upper_bound at 2, hence
// block 1. Needs at least one block; an index past the end gives the last one.
std::size_t EntryNames::blockOf(std::size_t i) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) -
           1;
}

// A name begins where the one before it ends: "abc" and "de" have the ends 3 and 5, so j = 1 is
// the 2 bytes from 3. The view points into the block and must be used before the block changes.
std::string_view EntryNames::nameIn(const Block& block, std::size_t j) {
    const std::uint32_t begin = j == 0 ? 0 : block.ends[j - 1];
    return std::string_view(block.names).substr(begin, block.ends[j] - begin);
}

std::string_view EntryNames::name(std::size_t i) const {
    const std::size_t b = blockOf(i);
    return nameIn(blocks_[b], i - starts_[b]);
}

std::uint32_t EntryNames::folder(std::size_t i) const {
    // Finds the first run that starts after i; the run before it holds i. The first run starts at
    // entry 0, so with a valid i there is one to step back to.
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), i,
                                        [](std::size_t entry, const Run& run) { return entry < run.first; });
    return std::prev(after)->folder;
}

// Starts from the block of the last read and steps forwards, then backwards, until it holds i.
// Neighbouring reads thus cost a step at most, while a distant one walks over all the blocks
// between. i must be below the store's size.
std::string_view EntryNames::Reader::name(std::size_t i) {
    const auto& starts = names_.starts_;
    while (block_ + 1 < starts.size() && starts[block_ + 1] <= i) ++block_;
    while (starts[block_] > i) --block_;
    return nameIn(names_.blocks_[block_], i - starts[block_]);
}

// Keeps its own position, apart from name()'s, since runs and blocks do not share their
// boundaries.
std::uint32_t EntryNames::Reader::folder(std::size_t i) {
    const auto& runs = names_.runs_;
    while (run_ + 1 < runs.size() && runs[run_ + 1].first <= i) ++run_;
    while (runs[run_].first > i) --run_;
    return runs[run_].folder;
}

void EntryNames::clear() {
    blocks_.clear();
    starts_.clear();
    runs_.clear();
    size_ = 0;
}

void EntryNames::truncate(std::size_t n) {
    if (n >= size_) return;
    // Handled apart because n - 1 below would wrap around for 0.
    if (n == 0) return clear();
    // The last entry kept decides the last block kept: with starts 0 and 4096, n = 4096 keeps
    // block 0 alone, and n = 4097 also keeps one entry of block 1.
    const std::size_t b = blockOf(n - 1);
    blocks_.resize(b + 1);
    starts_.resize(b + 1);
    Block& block = blocks_.back();
    block.ends.resize(n - starts_[b]);
    // Must follow the cut of `ends`, whose last item is now the end of the last name kept.
    block.names.resize(block.ends.back());
    while (!runs_.empty() && runs_.back().first >= n) runs_.pop_back();
    size_ = n;
}

// Expects from <= to <= size(), and `with` to be another store, since it is read while this one is
// written. Equal bounds insert without removing anything; an empty `with` only removes.
void EntryNames::replace(std::size_t from, std::size_t to, const EntryNames& with) {
    if (from >= size_) {
        for (std::size_t i = 0; i < with.size(); ++i) add(with.folder(i), with.name(i));
        return;
    }
    // The blocks holding `from` to `to` (the one holding `to` keeps what follows it) are made afresh.
    const std::size_t first = blockOf(from);
    // When `to` is the first entry of a block, that block is rewritten too, which lets its entries
    // fill up the last new block.
    const std::size_t last = to >= size_ ? blocks_.size() - 1 : blockOf(to);
    std::vector<Block> made;
    // Fills blocks as add() does but into `made`, because the names still to be copied lie in the
    // old blocks, which must stay whole until all are read.
    const auto put = [&](std::string_view name) {
        if (made.empty() || made.back().ends.size() == kBlockSize) {
            if (!made.empty()) made.back().names.shrink_to_fit();
            made.emplace_back().ends.reserve(kBlockSize);
        }
        made.back().names.append(name);
        made.back().ends.push_back(static_cast<std::uint32_t>(made.back().names.size()));
    };
    for (std::size_t i = starts_[first]; i < from; ++i) put(nameIn(blocks_[first], i - starts_[first]));
    Reader reader(with);
    for (std::size_t i = 0; i < with.size(); ++i) put(reader.name(i));
    // The entries after the replaced ones up to this block's end are carried over; with `to` at
    // the end of the list there are none.
    const std::size_t lastEnd = starts_[last] + blocks_[last].ends.size();
    for (std::size_t i = std::max(to, starts_[last]); i < lastEnd; ++i)
        put(nameIn(blocks_[last], i - starts_[last]));
    if (!made.empty()) made.back().names.shrink_to_fit();

    // The runs: those starting before `from` stay, `with`'s follow, then the one holding `to` resumes
    // after them; those after it move by the difference. Written in place: a million rows have some
    // 250,000 runs, which a copy of every splice would cost more than the splice.
    const std::size_t added = with.size();
    // Signed, because the list may shrink: 3 entries in place of 7 move what follows by -4.
    const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(added) - static_cast<std::ptrdiff_t>(to - from);
    const auto startsAfter = [](const Run& run, std::size_t entry) { return run.first < entry; };
    // The count of runs starting before `from`. With runs A at 0, B at 10 and C at 20, replacing
    // [5, 12) by 3 entries of D gives before = 1; the result is A at 0, D at 5, B at 8 and C at
    // 16.
    const std::size_t before = static_cast<std::size_t>(
        std::lower_bound(runs_.begin(), runs_.end(), from, startsAfter) - runs_.begin());
    // Searching for to + 1 also counts a run that starts exactly at `to`, so runs_[through - 1] is
    // the one holding `to`. It is 2 in the example above, for B.
    const std::size_t through = static_cast<std::size_t>(
        std::lower_bound(runs_.begin(), runs_.end(), to + 1, startsAfter) - runs_.begin());
    std::vector<Run> middle;
    middle.reserve(with.runCount() + 1);
    // Starts a run only where the folder differs from the one before it, so new entries in the
    // folder of the run before `from` just lengthen that run. The largest value stands for no run
    // before.
    const auto keep = [&](std::size_t entry, std::uint32_t folder) {
        const std::uint32_t previous = !middle.empty() ? middle.back().folder
                                       : before > 0    ? runs_[before - 1].folder
                                                       : std::numeric_limits<std::uint32_t>::max();
        if (previous != folder) middle.push_back({static_cast<std::uint32_t>(entry), folder});
    };
    for (const Run& run : with.runs_) keep(from + run.first, run.folder);
    if (to < size_) keep(from + added, runs_[through - 1].folder);  // the run holding `to`
    // Done before the erase below, while `through` still points at the first run after `to`.
    for (std::size_t r = through; r < runs_.size(); ++r)
        runs_[r].first = static_cast<std::uint32_t>(static_cast<std::ptrdiff_t>(runs_[r].first) + shift);
    // The run holding `to` resumes in the middle, so the run after it still starts another folder.
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(before),
                runs_.begin() + static_cast<std::ptrdiff_t>(through));
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(before), middle.begin(), middle.end());

    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(first),
                  blocks_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(first),
                   std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    // Neighbours that fit one block together become one, so that splices leave no trail of small blocks
    // (which a whole rebuild, 40 ms on a million rows, would otherwise have to gather again).
    std::size_t b = first > 0 ? first - 1 : 0;
    // The limit is set before any merging. After a merge b stays, so the same block may take in
    // the next one too: 1000 and 900 entries become 1900, and 2500 more would pass 4096, so b
    // moves on.
    for (const std::size_t end = std::min(blocks_.size(), first + made.size() + 1);
         b + 1 < blocks_.size() && b < end;) {
        Block& left = blocks_[b];
        const Block& right = blocks_[b + 1];
        if (left.ends.size() + right.ends.size() > kBlockSize) {
            ++b;
            continue;
        }
        // Taken before the append: the right block's ends count from its own start and must now
        // count from here.
        const auto base = static_cast<std::uint32_t>(left.names.size());
        left.names.append(right.names);
        left.names.shrink_to_fit();
        for (const std::uint32_t e : right.ends) left.ends.push_back(base + e);
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1);
    }
    size_ = size_ - (to - from) + added;
    // The block before `first` is the earliest that merging can have changed, so the starts of
    // those ahead of it still hold and the rest are summed again from the block sizes.
    const std::size_t restart = first > 0 ? first - 1 : 0;
    starts_.resize(restart);
    std::size_t start = restart == 0 ? 0 : starts_.back() + blocks_[restart - 1].ends.size();
    for (std::size_t k = restart; k < blocks_.size(); ++k) {
        starts_.push_back(start);
        start += blocks_[k].ends.size();
    }
}

void EntryNames::compact() {
    // Only the last block has spare room; the others were trimmed as they filled.
    if (!blocks_.empty()) {
        blocks_.back().names.shrink_to_fit();
        blocks_.back().ends.shrink_to_fit();
    }
    blocks_.shrink_to_fit();
    starts_.shrink_to_fit();
    runs_.shrink_to_fit();
}

// Counts capacity, not size, so spare room shows up here until compact() gives it back.
std::size_t EntryNames::storageBytes() const {
    std::size_t bytes = blocks_.capacity() * sizeof(blocks_[0]) + starts_.capacity() * sizeof(starts_[0]) +
                        runs_.capacity() * sizeof(runs_[0]);
    for (const Block& block : blocks_)
        bytes += block.names.capacity() + block.ends.capacity() * sizeof(block.ends[0]);
    return bytes;
}

// ---------------------------------------------------------------------------------------------------------

TrackListModel::TrackListModel(QObject* parent) : QAbstractListModel(parent) {}

// append() and hold() drop an entry without a sign when this is true. Held entries count as well,
// so releaseHeld() can queue them without asking again.
bool TrackListModel::full(std::string_view name) const {
    // A view's rows are counted in int; entries beyond that could never be shown or chosen.
    return entries_.size() + held_.size() >= static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
           name.size() > EntryNames::kMaxName;
}

// A folder that comes back after another one gets a second index. Equal indexes therefore mean
// equal paths, but different indexes do not mean different paths, which is why sameRows() and
// sameEnd() compare the text.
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

// A path starts at the end of the one before it, or at 0 when that one lies in another block. With
// ends {0, 8}, {0, 14} and {1, 5}, index 1 is bytes 8 to 14 of block 0 and index 2 is bytes 0 to 5
// of block 1. The view must be used before the table changes.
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
    // rfind() gives the largest size_t when nothing is found, and adding 1 wraps it to 0, so the
    // whole path becomes the name. "a/b/c.mp3" is cut at 4, into "a/b/" and "c.mp3".
    const std::size_t cut = path.rfind('/') + 1;  // 0 without a '/'
    append(path.substr(0, cut), path.substr(cut));
}

void TrackListModel::hold(std::string_view folder, std::string_view name) {
    if (full(name)) return;
    held_.add(folderIndex(folder), name);
    // Counted once, here; releaseHeld() only moves the entry on and leaves the sum alone.
    pathBytes_ += folder.size() + name.size();
}

bool TrackListModel::releaseHeld(std::size_t most) {
    // Taking the smaller number first keeps the sum from overflowing with the default `most`. Five
    // held entries released by 2 give false, false, then true.
    const std::size_t end = heldReleased_ + std::min(most, held_.size() - heldReleased_);
    for (; heldReleased_ < end; ++heldReleased_)
        entries_.add(held_.folder(heldReleased_), held_.name(heldReleased_));
    if (heldReleased_ < held_.size()) return false;
    // Held entries are copied and stay in held_ until the last is queued, so heldReleased_ marks
    // where the next step resumes. clear() alone would keep the vectors' capacity; compact() frees
    // it.
    held_.clear();
    held_.compact();
    heldReleased_ = 0;
    return true;
}

void TrackListModel::flush() {
    const int total = static_cast<int>(entries_.size());
    // With nothing queued the range below would end before it starts, which beginInsertRows() does
    // not accept.
    if (total == rows_) return;
    // The entries are in the store already, but rowCount() reports rows_, which must keep the old
    // count until the view has been told.
    beginInsertRows(QModelIndex(), rows_, total - 1);
    rows_ = total;
    endInsertRows();
}

void TrackListModel::clear() {
    // A reset makes the view drop its indexes and selection, so nothing refers to the rows taken
    // away below.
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

// The result is the first row that differs, or the shorter length when one is the start of the
// other. Queued entries are not looked at.
std::size_t TrackListModel::sameRows(const ListSegments& list) const {
    EntryNames::Reader reader(entries_);
    std::size_t row = 0;
    for (const ListSegment& segment : list) {
        // The folder is compared once for each run of the segment's rows.
        std::uint32_t checked = std::numeric_limits<std::uint32_t>::max();
        for (const std::string& name : segment.names) {
            if (row >= static_cast<std::size_t>(rows_) || reader.name(row) != name) return row;
            if (const std::uint32_t folder = reader.folder(row); folder != checked) {
                if (folderPath(folder) != segment.folder) return row;
                checked = folder;
            }
            ++row;
        }
    }
    return row;
}

std::size_t TrackListModel::sameEnd(const ListSegments& list, std::size_t total, std::size_t after) const {
    // Rows matched from the start must not be matched again from the end. For rows A, A and the
    // list A, `after` is 1 and `most` is 0, so one row is removed; without this limit the unsigned
    // counts in replaceRows() would wrap around.
    const std::size_t most = std::min(total, static_cast<std::size_t>(rows_)) - after;
    EntryNames::Reader reader(entries_);
    std::size_t same = 0;
    for (auto segment = list.rbegin(); segment != list.rend(); ++segment) {
        std::uint32_t checked = std::numeric_limits<std::uint32_t>::max();
        for (auto name = segment->names.rbegin(); name != segment->names.rend(); ++name) {
            if (same == most) return same;
            const std::size_t row = static_cast<std::size_t>(rows_) - 1 - same;
            if (reader.name(row) != *name) return same;
            if (const std::uint32_t folder = reader.folder(row); folder != checked) {
                if (folderPath(folder) != segment->folder) return same;
                checked = folder;
            }
            ++same;
        }
    }
    return same;
}

bool TrackListModel::replaceRows(const ListSegments& list, std::span<const int> rows, std::vector<int>& moved,
                                 std::vector<int>& followers) {
    // Set before the early returns, so that on false `moved` says that each row stayed where it
    // was.
    moved.assign(rows.begin(), rows.end());
    followers.assign(rows.size(), -1);
    // splice_() treats each stored entry as a row, and compactFolders() renumbers entries_ alone,
    // so nothing may be queued or held.
    if (queued() != 0 || held_.size() != 0) return false;
    std::size_t total = 0;
    for (const ListSegment& segment : list) total += segment.names.size();
    const std::size_t same = sameRows(list);
    // Both counts are needed: the list may match completely while further rows remain after it,
    // and those must go.
    if (same == total && same == static_cast<std::size_t>(rows_)) return false;
    // Only the rows between those that stay at the start and at the end change: `changed` of them make
    // way for `made`.
    const std::size_t end = sameEnd(list, total, same);
    // For 10 rows and a list of 11 with 4 the same at the start and 5 at the end, row 4 alone
    // makes way for the 2 entries after the list's first 4.
    const Splice splice{same, static_cast<std::size_t>(rows_) - same - end, list, same, total - same - end};
    return splice_({&splice, 1}, rows, moved, followers);
}

bool TrackListModel::replaceRows(const ListUpdate& update, std::span<const int> rows, std::vector<int>& moved,
                                 std::vector<int>& followers) {
    if (update.whole) {
        // A whole update without edits stands for an empty list, so every row goes.
        static const ListSegments kNone;
        return replaceRows(update.edits.empty() ? kNone : update.edits.front().segments, rows, moved,
                           followers);
    }
    moved.assign(rows.begin(), rows.end());
    followers.assign(rows.size(), -1);
    if (!buildsOn(update) || update.edits.empty()) return false;
    std::vector<Splice> splices;
    splices.reserve(update.edits.size());
    for (const ListEdit& edit : update.edits) {
        std::size_t made = 0;
        for (const ListSegment& segment : edit.segments) made += segment.names.size();
        // An edit's segments hold just its own new entries, so nothing is skipped and all are
        // taken. Rows are counted in the list before the update, for each edit alike.
        splices.push_back({edit.row, edit.rows, edit.segments, 0, made});
    }
    return splice_(splices, rows, moved, followers);
}

// Edits must come in row order without overlapping, as splice_() searches them by halves; two may
// touch. A whole update passes even with entries queued or held, but replaceRows() still refuses
// it then.
bool TrackListModel::buildsOn(const ListUpdate& update) const {
    if (update.whole) return true;
    if (queued() != 0 || held_.size() != 0 || update.rowsBefore != static_cast<std::size_t>(rows_))
        return false;
    std::size_t end = 0;
    for (const ListEdit& edit : update.edits) {
        if (edit.row < end || edit.row + edit.rows > update.rowsBefore) return false;
        end = edit.row + edit.rows;
    }
    return true;
}

template <typename Visit>
void TrackListModel::Splice::forEach(const Visit& visit) const {
    // Counts the entries of all segments together. With segments of 3 and 4 names, skip = 2 and
    // take = 3, the entries at 2, 3 and 4 are visited with i = 0, 1 and 2.
    std::size_t at = 0;
    for (const ListSegment& segment : segments) {
        if (at >= skip + take) break;
        if (at + segment.names.size() <= skip) {
            at += segment.names.size();
            continue;
        }
        for (const std::string& name : segment.names) {
            if (at >= skip + take) break;
            if (at >= skip) visit(segment, name, at - skip);
            ++at;
        }
    }
}

// Works in three stages whose order matters: all old rows are mapped to new ones while the old
// entries can still be read, then the entries are replaced, then the persistent indexes are
// switched. Relies on its callers for sorted splices and for nothing queued or held.
bool TrackListModel::splice_(std::span<const Splice> splices, std::span<const int> rows,
                             std::vector<int>& moved, std::vector<int>& followers) {
    // Each row after a splice moves by what the splices before it added or took.
    std::vector<std::ptrdiff_t> shiftBefore(splices.size() + 1, 0);
    // Splices that turn 1 row into 2 and then 3 rows into none give 0, 1 and -2; the last value
    // applies after all of them.
    for (std::size_t k = 0; k < splices.size(); ++k)
        shiftBefore[k + 1] = shiftBefore[k] + static_cast<std::ptrdiff_t>(splices[k].take) -
                             static_cast<std::ptrdiff_t>(splices[k].rows);
    // A changed row goes to its folder's segment of its mask in its splice, by its name there.
    struct Place {
        const ListSegment* segment;
        std::size_t start;     // its first entry's row among the splice's new ones
        std::size_t from, to;  // of its names, those among them
    };
    std::vector<std::unordered_map<std::string, Place>> places(splices.size());
    // A splice's table is built at the first row looked up in it, so splices holding no such row
    // cost nothing here.
    std::vector<bool> placed(splices.size(), false);
    // Gives the row after the change of a row before it, or -1 when it is gone or out of range. It
    // reads the old entries_, so it must not be called once a splice has been written.
    const auto newRow = [&](int row) -> int {
        if (row < 0 || row >= rows_) return -1;
        const auto at = static_cast<std::size_t>(row);
        // The first splice that ends after this row; those before it lie wholly ahead. A pure
        // insertion at this very row counts as ahead, so the row moves down.
        const std::size_t k = static_cast<std::size_t>(
            std::partition_point(splices.begin(), splices.end(),
                                 [&](const Splice& s) { return s.row + s.rows <= at; }) -
            splices.begin());
        const std::ptrdiff_t shifted = static_cast<std::ptrdiff_t>(at) + shiftBefore[k];
        if (k == splices.size() || at < splices[k].row) return static_cast<int>(shifted);
        const Splice& s = splices[k];
        if (!placed[k]) {
            placed[k] = true;
            std::size_t row0 = 0;
            for (const ListSegment& segment : s.segments) {
                const std::size_t size = segment.names.size();
                // Clips the segment to the entries the splice takes. With skip = 4 and take = 3, a
                // segment of 6 names starting at 3 gives names 1 to 4 (the last excluded), and its
                // first new entry is 0.
                const std::size_t from = std::max(row0, s.skip), to = std::min(row0 + size, s.skip + s.take);
                if (from < to)
                    places[k].emplace((segment.wav ? "w" : "m") + segment.folder,
                                      Place{&segment, from - s.skip, from - row0, to - row0});
                row0 += size;
                if (row0 >= s.skip + s.take) break;
            }
        }
        const std::string_view name = entries_.name(at);
        // A folder may have one segment for each mask, so the mask is part of the key and must be
        // derived from the name just as the segments' flag is used above.
        const bool wav = !matchesMask(name, "*.mp3");
        const auto place = places[k].find((wav ? "w" : "m") + std::string(folderPath(entries_.folder(at))));
        if (place == places[k].end()) return -1;
        const auto& names = place->second.segment->names;
        const auto begin = names.begin() + static_cast<std::ptrdiff_t>(place->second.from);
        const auto stop = names.begin() + static_cast<std::ptrdiff_t>(place->second.to);
        // Names are compared one by one within this folder's part only; of equal names the first
        // is taken.
        const auto found = std::find(begin, stop, name);
        if (found == stop) return -1;
        const std::size_t to = place->second.start + static_cast<std::size_t>(found - begin);
        return static_cast<int>(static_cast<std::ptrdiff_t>(s.row + to) + shiftBefore[k]);
    };

    // Must come before any change, so that views can save their state. A layout change lets this
    // method place the persistent indexes itself, which removing and inserting rows would
    // invalidate.
    emit layoutAboutToBeChanged();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        moved[i] = newRow(rows[i]);
        if (rows[i] < 0) continue;
        // Looks past the rows that go for the first one that stays. If rows 4 and 5 are removed
        // with nothing in their place, the follower of row 4 is old row 6, now row 4.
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
        // createIndex() is used because index() checks against rows_, which still has the old
        // count and would refuse rows beyond it. `after` keeps the order of `before`, as Qt pairs
        // them by position.
        const int to = newRow(index.row());
        after.push_back(to >= 0 ? createIndex(to, 0) : QModelIndex());
    }

    // From the last splice to the first, so that each one's rows are still those of the list before.
    EntryNames::Reader reader(entries_);
    for (auto s = splices.rbegin(); s != splices.rend(); ++s) {
        // The old lengths are taken off before replace(), while the names can still be read.
        for (std::size_t row = s->row; row < s->row + s->rows; ++row)
            pathBytes_ -= folderPath(reader.folder(row)).size() + reader.name(row).size();
        EntryNames with;
        s->forEach([&](const ListSegment& segment, const std::string& name, std::size_t) {
            with.add(folderIndex(segment.folder), name);
            pathBytes_ += segment.folder.size() + name.size();
        });
        entries_.replace(s->row, s->row + s->rows, with);
    }
    // Nothing is queued, so each stored entry is a row.
    rows_ = static_cast<int>(entries_.size());
    // Each splice adds the folders it writes to the table; once those outnumber the folders in use, the
    // table is made afresh from the runs, which keep their entries.
    if (folderEnds_.size() > 2 * entries_.runCount() + 1024) compactFolders();
    compact();

    // The indexes are switched once the new rows are in place but before layoutChanged(), at which
    // views read them again.
    changePersistentIndexList(before, after);
    emit layoutChanged();
    return true;
}

// Rebuilds the table from the folders in use, dropping the others. Called from splice_() once the
// table is large enough: with 100 runs, at more than 1224 folders. Only entries_ is renumbered, so
// held_ must be empty.
void TrackListModel::compactFolders() {
    std::vector<std::string> blocks = std::move(folderBlocks_);
    std::vector<FolderEnd> ends = std::move(folderEnds_);
    // A vector that was moved from has no promised content, so it is emptied before folderIndex()
    // fills it again.
    folderBlocks_.clear();
    folderEnds_.clear();
    // Does what folderPath() does, but on the old table, as the members are being filled anew.
    const auto pathOf = [&](std::uint32_t index) {
        const FolderEnd end = ends[index];
        const std::uint32_t begin =
            index == 0 || ends[index - 1].block != end.block ? 0 : ends[index - 1].end;
        return std::string_view(blocks[end.block]).substr(begin, end.end - begin);
    };
    // The largest value marks a folder not yet carried over. Runs in folders 7, 2 and 7 with
    // different paths become 0, 1 and 0, and the path of 7 is copied once.
    std::vector<std::uint32_t> remap(ends.size(), std::numeric_limits<std::uint32_t>::max());
    entries_.renumberFolders([&](std::uint32_t folder) {
        if (remap[folder] == std::numeric_limits<std::uint32_t>::max())
            remap[folder] = folderIndex(pathOf(folder));
        return remap[folder];
    });
}

int TrackListModel::count() const { return rows_; }

std::string TrackListModel::EntryPath(int i) const {
    // Checked against rows_, so an entry still queued gives an empty path as well.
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

// The list is flat: a valid parent has no children, here as in rowCount().
QModelIndex TrackListModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || row >= rows_ || column != 0 || parent.isValid()) return {};
    return createIndex(row, column);
}

int TrackListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant TrackListModel::data(const QModelIndex& index, int role) const {
    // An index made before the list shrank may point past the last row, so the row is checked
    // again here.
    if (!index.isValid() || index.column() != 0 || index.row() >= rows_) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return entryText(index.row());
    return {};
}

}  // namespace quillfen::tracklist
