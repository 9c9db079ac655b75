#pragma once

#include <QListView>
#include <QPersistentModelIndex>

namespace quillfen {

// A single-column list of rows of one size (the last row's size hint, as a list view with uniform item
// sizes takes it), with the geometry, scroll bars, keys and painting of such a list view, but computed
// from the row number: a list view lays out every row on each insertion, 43 ms for 800,000 rows. Rows
// are never hidden here.
class UniformRowListView : public QListView {
    Q_OBJECT
  public:
    explicit UniformRowListView(QWidget* parent);

    // As much of the row as is shown across the viewport (a long path's row reaches far past it), over
    // the row's full height: what a screen reader reports as the row's extents.
    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void doItemsLayout() override;

  protected:
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    void paintEvent(QPaintEvent* event) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;

  private:
    int rows() const;
    QModelIndex rowIndex(int row) const;
    // The row under a content y (viewport y plus the vertical offset); negative above the first row.
    int rowAt(int contentY) const;
    // A row's rectangle in content coordinates: as wide as the viewport, or as the rows if wider.
    QRect contentRect(int row) const;
    // Rows wholly shown in the viewport, at least one.
    int rowsPerPage() const;

    QSize rowSize_{0, 1};  // of every row, set at each layout
};

// The track list view. Every choice the user makes with the mouse, the keys, type-ahead or an assistive
// technology (its Toggle action or its selection of a row) is reported once the view has applied it,
// whether or not the current row moved: a click on the row that is already current still chooses it.
// The program's own selections, made through asProgram(), are not reported. Space chooses the current
// row and moves nowhere (no type-ahead of a blank, which starts every entry). Enter on a row chooses it
// and plays it, as a double-click does. The current row is announced to screen readers on every move.
class TrackListView : public UniformRowListView {
    Q_OBJECT
  public:
    explicit TrackListView(QWidget* parent);
    void keyboardSearch(const QString& search) override;
    void setModel(QAbstractItemModel* model) override;

    // Runs a selection change of the program's own, which is not the user's choice.
    template <typename Change>
    void asProgram(Change&& change) {
        ++ownChanges_;
        change();
        --ownChanges_;
    }

  signals:
    void userSelected();
    // Enter on a row: after userSelected, as the second click of a double-click.
    void userPlayed();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

  private:
    // The selected row, or an invalid index.
    QModelIndex selectedRow() const;
    // Qt 6.4's accessibility of item views crashes a screen reader's bridge when asked for the focused
    // row of a view without a current index: a list with rows always has one, selected or not.
    void keepACurrentRow();
    // Runs an input handler of the base class and reports the user's choice that came of it.
    template <typename Handler>
    void asUser(Handler&& handler, bool rowClicked = false) {
        const QPersistentModelIndex before = selectedRow();
        ++ownChanges_;
        handler();
        --ownChanges_;
        const QModelIndex after = selectedRow();
        if (after.isValid() && (rowClicked || after != before)) emit userSelected();
    }

    // Selection changes the view or the program is making now; any other comes from outside.
    int ownChanges_ = 0;
};

}  // namespace quillfen
