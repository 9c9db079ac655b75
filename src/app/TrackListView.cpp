/*
 * Shows a list whose rows all share one size, finding rows by arithmetic on rowSize_ instead of
 * keeping a rectangle per row. The layout step measures that size first. Scroll ranges, painting,
 * hit testing, cursor moves and selection then derive from it, so they depend on the layout having
 * run. The vertical scroll bar counts rows and the horizontal one pixels, and the two offset
 * methods turn both into content pixels. The track list on top keeps a row current, passes key and
 * mouse input through asUser, and signals what the user chose or played.
 */
#include "app/TrackListView.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>

namespace quillfen {

namespace {

// Floor division: content above the first row is row -1, not row 0.
int floorDiv(int a, int b) { return a / b - (a % b != 0 && a < 0); }

}  // namespace

UniformRowListView::UniformRowListView(QWidget* parent) : QListView(parent) {
    setUniformItemSizes(true);
    setVerticalScrollMode(ScrollPerItem);  // the vertical scroll bar counts rows below, whatever the style
}

int UniformRowListView::rows() const { return model() ? model()->rowCount(rootIndex()) : 0; }

// Gives an invalid index for a row outside the list, so callers may pass -1 or a row past the end
// and test the result.
QModelIndex UniformRowListView::rowIndex(int row) const {
    return row >= 0 && row < rows() ? model()->index(row, modelColumn(), rootIndex()) : QModelIndex();
}

// The result is not clamped: it can be negative or past the last row. With rows 20 high, contentY
// -1 gives row -1 and contentY 45 gives row 2.
int UniformRowListView::rowAt(int contentY) const { return floorDiv(contentY, rowSize_.height()); }

// In content coordinates, before scrolling. The width is at least the viewport's, so a point to
// the right of a short text still hits its row.
QRect UniformRowListView::contentRect(int row) const {
    return QRect(0, row * rowSize_.height(), std::max(rowSize_.width(), viewport()->width()),
                 rowSize_.height());
}

// Counts only rows that fit whole: 110 pixels hold 5 rows of 20. The minimum of 1 keeps paging and
// scrollTo working when the viewport is lower than one row.
int UniformRowListView::rowsPerPage() const { return std::max(1, viewport()->height() / rowSize_.height()); }

void UniformRowListView::doItemsLayout() {
    // The last row is probably the longest.
    rowSize_ = QSize(0, 1);
    // With no rows the index is invalid and the height stays 1, so the divisions by it remain
    // valid.
    if (const QModelIndex last = rowIndex(rows() - 1); last.isValid()) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        const QSize hint = itemDelegateForIndex(last)->sizeHint(option, last);
        rowSize_ = QSize(std::max(hint.width(), 0), std::max(hint.height(), 1));
    }
    // The base step calls updateGeometries, which reads rowSize_, so the measuring has to come
    // first. Calling QAbstractItemView directly leaves out QListView's own item layout.
    QAbstractItemView::doItemsLayout();
    viewport()->update();
}

void UniformRowListView::updateGeometries() {
    const int count = rows();
    if (geometry().isEmpty() || count <= 0) {
        horizontalScrollBar()->setRange(0, 0);
        verticalScrollBar()->setRange(0, 0);
    } else {
        const int width = viewport()->width();
        horizontalScrollBar()->setSingleStep(rowSize_.width());
        horizontalScrollBar()->setPageStep(width);
        horizontalScrollBar()->setRange(0, std::max(0, rowSize_.width() - width));
        // One step a row; a page is the rows wholly shown, or every row and one when all fit.
        const bool allFit = static_cast<qint64>(count) * rowSize_.height() <= viewport()->height();
        // With 100 rows of 20 in 110 pixels the page is 5 and the maximum 95, which puts rows 95
        // to 99 on the last page. When all fit, count + 1 makes the maximum 0.
        const int page = allFit ? count + 1 : rowsPerPage();
        verticalScrollBar()->setSingleStep(1);
        verticalScrollBar()->setPageStep(page);
        verticalScrollBar()->setRange(0, std::max(0, count - page));
    }
    QAbstractItemView::updateGeometries();
    // Shows or hides the scroll bars now, so that the viewport has its size for what follows.
    QEvent request(QEvent::LayoutRequest);
    QAbstractScrollArea::event(&request);
}

int UniformRowListView::horizontalOffset() const { return horizontalScrollBar()->value(); }

// The bar's value is a row number, so the view always starts at a row's top edge: value 3 with
// rows 20 high is 60 pixels.
int UniformRowListView::verticalOffset() const { return verticalScrollBar()->value() * rowSize_.height(); }

// dx is in pixels already, but dy arrives in rows. Going from row 3 to row 5 comes in as -2 and is
// passed on as -40 for rows 20 high.
void UniformRowListView::scrollContentsBy(int dx, int dy) {
    QAbstractItemView::scrollContentsBy(dx, dy * rowSize_.height());
}

QRect UniformRowListView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.parent() != rootIndex() || index.column() != modelColumn() ||
        index.row() >= rows() || isIndexHidden(index))
        return {};
    const QRect row = contentRect(index.row()).translated(-horizontalOffset(), -verticalOffset());
    const QRect across(0, row.top(), viewport()->width(), row.height());
    // Clips to the viewport's width only. A row scrolled out above or below keeps its rectangle,
    // with a top that may be negative; scrollTo and visualRegionForSelection depend on that.
    return row.intersected(across);
}

// Invalid for a point below the last row, which is how a press on empty space is told from one on
// a row.
QModelIndex UniformRowListView::indexAt(const QPoint& point) const {
    const QPoint content = point + QPoint(horizontalOffset(), verticalOffset());
    const int row = rowAt(content.y());
    const QModelIndex index = rowIndex(row);
    return index.isValid() && contentRect(row).contains(content) ? index : QModelIndex();
}

void UniformRowListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (index.parent() != rootIndex() || index.column() != modelColumn()) return;
    const QRect rect = visualRect(index);
    if (!rect.isValid()) return;
    const QRect area = viewport()->rect();
    if (hint == EnsureVisible && area.contains(rect)) {
        viewport()->update(rect);
        return;
    }
    // Once this picks the top, the next test no longer matches, so a row reaching past both edges
    // is aligned at its top.
    if (hint == EnsureVisible && rect.top() < area.top()) hint = PositionAtTop;
    if (hint == EnsureVisible && rect.bottom() > area.bottom()) hint = PositionAtBottom;
    const int row = index.row();
    // Limited to row + 1 so that the value never goes below 0. With 5 rows a page, row 12 at the
    // bottom gives 8 and centred gives 10; row 2 at the bottom gives 0. The scroll bar itself caps
    // values above its maximum.
    const int shown = std::min(row + 1, rowsPerPage());
    if (hint == PositionAtTop)
        verticalScrollBar()->setValue(row);
    else if (hint == PositionAtBottom)
        verticalScrollBar()->setValue(row - shown + 1);
    else if (hint == PositionAtCenter)
        verticalScrollBar()->setValue(row - shown / 2);
}

QModelIndex UniformRowListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int count = rows();
    const QModelIndex current = currentIndex();
    // In an empty list this is an invalid index too, so the code below can count on at least one
    // row.
    if (!current.isValid()) return rowIndex(0);
    const int row = current.row();
    const int height = rowSize_.height();
    // A page moves the current row's rectangle by the viewport less a row; the row nearest it wins.
    const auto nearest = [&](int top) {
        // The target rectangle can straddle two rows. For rows of 20 and a viewport of 110, a page
        // down from row 10 aims at 290, which touches rows 14 and 15; both are 10 away, and the
        // strict comparison keeps the first, 14.
        const int first = std::clamp(rowAt(top), 0, count - 1);
        const int last = std::clamp(rowAt(top + height - 1), 0, count - 1);
        int best = row;
        int bestDistance = 0;
        for (int r = first; r <= last; ++r) {
            // Leaving out the current row makes a page move on even in a low viewport: at 25
            // pixels, row 10 aims at 205, touching rows 10 and 11, and 11 is taken. If no other
            // row is touched, the current one is returned.
            if (r == row) continue;
            const int distance = std::abs(r * height - top);
            if (best == row || distance < bestDistance) {
                best = r;
                bestDistance = distance;
            }
        }
        return rowIndex(best);
    };
    switch (action) {
        case MoveUp:
        case MovePrevious:
            return row > 0 ? rowIndex(row - 1) : current;
        case MoveDown:
        case MoveNext:
            return row + 1 < count ? rowIndex(row + 1) : current;
        case MoveHome:
            return rowIndex(0);
        case MoveEnd:
            return rowIndex(count - 1);
        case MovePageUp: {
            // Stops at the first row: from row 2, 40 - 110 + 20 is negative and becomes 0.
            const int top = std::max(row * height - viewport()->height() + height, 0);
            return nearest(top);
        }
        case MovePageDown: {
            const int contents = count * height;
            // Capped at the top of the last row, so a page down near the end lands there.
            const int top = std::min(row * height + viewport()->height() - height, contents - height);
            return nearest(top);
        }
        default:
            return current;
    }
}

// The rectangle is in viewport coordinates and only its top and bottom count; the rows between
// them are selected over the full width.
void UniformRowListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) {
    if (!selectionModel()) return;
    const int first = rowAt(rect.top() + verticalOffset());
    const int last = rowAt(rect.bottom() + verticalOffset());
    const QModelIndex top = rowIndex(first), bottom = rowIndex(last);
    QItemSelection selection;
    if (top.isValid() && bottom.isValid() && (model()->flags(top) & Qt::ItemIsEnabled) &&
        (model()->flags(bottom) & Qt::ItemIsEnabled))
        selection.select(top, bottom);
    // Runs even with an empty selection, so a command that clears still clears when either end
    // misses a row or meets a disabled one.
    selectionModel()->select(selection, command);
}

QRegion UniformRowListView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    const QRect area = viewport()->rect();
    for (const QItemSelectionRange& range : selection) {
        if (range.parent() != rootIndex() || range.left() > modelColumn() || range.right() < modelColumn())
            continue;
        // The two end rows are enough, because the rows between them are contiguous; a long range
        // costs no more than a short one.
        const QRect top = visualRect(rowIndex(range.top()));
        const QRect bottom = visualRect(rowIndex(range.bottom()));
        if (top.isValid() && bottom.isValid()) region += top.united(bottom).intersected(area);
    }
    return region;
}

void UniformRowListView::paintEvent(QPaintEvent* event) {
    const int count = rows();
    if (count == 0) return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QPainter painter(viewport());
    const QRect area = event->rect().translated(horizontalOffset(), verticalOffset());
    // Only rows touched by the exposed area are drawn. Both ends are clamped because rowAt can
    // point outside the list.
    const int first = std::max(rowAt(area.top()), 0);
    const int last = std::min(rowAt(area.bottom()), count - 1);
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QStyle::State state = option.state;
    const bool enabled = state & QStyle::State_Enabled;
    const QModelIndex hover = indexAt(viewport()->mapFromGlobal(QCursor::pos()));
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = rowIndex(row);
        option.rect = contentRect(row).translated(-horizontalOffset(), -verticalOffset());
        // The option is reused for each row, so the state starts afresh here; otherwise one row's
        // selection or focus would carry over to the next.
        option.state = state;
        if (selectionModel() && selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
        // In a disabled view the rows keep the disabled look the option came with, whatever their
        // own flags say.
        if (enabled) {
            const bool rowEnabled = model()->flags(index) & Qt::ItemIsEnabled;
            if (!rowEnabled) option.state &= ~QStyle::State_Enabled;
            option.palette.setCurrentColorGroup(rowEnabled ? QPalette::Normal : QPalette::Disabled);
        }
        if (focus && index == current) {
            option.state |= QStyle::State_HasFocus;
            if (this->state() == EditingState) option.state |= QStyle::State_Editing;
        }
        option.state.setFlag(QStyle::State_MouseOver, index == hover && underMouse());
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

TrackListView::TrackListView(QWidget* parent) : UniformRowListView(parent) {}

void TrackListView::setModel(QAbstractItemModel* model) {
    // Goes first so that the view's own slots are connected before keepACurrentRow. Slots run in
    // order of connection, so after a reset the view has dropped its old current row by the time a
    // new one is picked.
    QListView::setModel(model);
    if (!model) return;
    connect(model, &QAbstractItemModel::rowsInserted, this, &TrackListView::keepACurrentRow);
    connect(model, &QAbstractItemModel::modelReset, this, &TrackListView::keepACurrentRow);
    keepACurrentRow();
}

void TrackListView::keepACurrentRow() {
    if (currentIndex().isValid() || model()->rowCount(rootIndex()) == 0) return;
    // NoUpdate makes the first row current without selecting it: the keyboard has a place to start
    // from, but nothing counts as chosen.
    selectionModel()->setCurrentIndex(model()->index(0, 0, rootIndex()), QItemSelectionModel::NoUpdate);
}

// A row counts only when it is both current and selected, since keepACurrentRow can leave a
// current row that nobody chose.
QModelIndex TrackListView::selectedRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() && selectionModel()->isSelected(current) ? current : QModelIndex();
}

void TrackListView::keyboardSearch(const QString& search) {
    asUser([&] { QListView::keyboardSearch(search); });
}

void TrackListView::mousePressEvent(QMouseEvent* event) {
    // Taken before the press is handled, from the rows as they lie under the pointer at that
    // moment.
    const bool onRow = indexAt(event->position().toPoint()).isValid();
    asUser([&] { QListView::mousePressEvent(event); }, onRow);
}

void TrackListView::mouseMoveEvent(QMouseEvent* event) {
    asUser([&] { QListView::mouseMoveEvent(event); });
}

void TrackListView::mouseReleaseEvent(QMouseEvent* event) {
    asUser([&] { QListView::mouseReleaseEvent(event); });
}

void TrackListView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The keypad's Enter carries KeypadModifier, so that one is ignored. With Shift, Ctrl or
    // another modifier the key goes on to the list view's handling below.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (event->modifiers() & ~Qt::KeypadModifier) == 0) {
        event->accept();
        const QModelIndex current = currentIndex();
        // The event is accepted already, so a held key or an empty list plays nothing and the key
        // does not travel on to the parent.
        if (event->isAutoRepeat() || !current.isValid()) return;
        asUser([&] { selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect); },
               true);
        // Comes after the selection, so a listener finds the played row current and selected. It
        // is sent even if the row was selected before.
        emit userPlayed();
        return;
    }
    if (key == Qt::Key_Space || key == Qt::Key_Select) {
        // Chooses the current row, as a click on it does. No type-ahead: every entry starts with a blank,
        // so a search for one would jump to the next row.
        event->accept();
        const QModelIndex current = currentIndex();
        if (current.isValid())
            asUser([&] { selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect); },
                   true);
        return;
    }
    static constexpr int kMoves[] = {Qt::Key_Up,  Qt::Key_Down,   Qt::Key_Home,
                                     Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown};
    // Needed because the first row can be current yet unselected. Home then leads to the same row,
    // and the base class, seeing no move, selects nothing.
    const bool move = std::find(std::begin(kMoves), std::end(kMoves), key) != std::end(kMoves);
    asUser([&] {
        QListView::keyPressEvent(event);
        // A move that stays on the current row (Home or Up on the first) still selects it when nothing is.
        if (move && !selectedRow().isValid() && currentIndex().isValid())
            selectionModel()->setCurrentIndex(currentIndex(), QItemSelectionModel::ClearAndSelect);
    });
}

// The list view's own notices name no row here: it finds rows through a layout this view does not keep.
void TrackListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // Goes past QListView's version, which would send its own notice; the one below names the
    // child by its row number instead. It is sent only while the list has the focus.
    QAbstractItemView::currentChanged(current, previous);
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(current.row());
        QAccessible::updateAccessibility(&event);
    }
}

void TrackListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    QAbstractItemView::selectionChanged(selected, deselected);
    if (QAccessible::isActive()) {
        for (auto [rows, type] : {std::pair{&selected, QAccessible::SelectionAdd},
                                  std::pair{&deselected, QAccessible::SelectionRemove}}) {
            // Each side reports just its first row, and value(0) yields an invalid index when that
            // side is empty.
            const QModelIndex first = rows->indexes().value(0);
            if (!first.isValid()) continue;
            QAccessibleEvent event(this, type);
            event.setChild(first.row());
            QAccessible::updateAccessibility(&event);
        }
    }
    // A row selected from outside the view and the program: an assistive technology chose it for the user.
    // It becomes the current row, which is what the program reads as the selection.
    if (ownChanges_ > 0 || selected.isEmpty()) return;
    const QModelIndex row = selected.indexes().value(0);
    if (!row.isValid()) return;
    // Raised so that a selection change set off by the next line returns early and does not signal
    // a second time. A counter rather than a flag lets such sections nest.
    ++ownChanges_;
    if (currentIndex() != row) selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    --ownChanges_;
    // Sent once the row is current, so a listener that reads the current index gets the new
    // choice.
    emit userSelected();
}

}  // namespace quillfen
