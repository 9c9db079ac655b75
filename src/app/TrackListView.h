#pragma once

#include <QListView>
#include <QPersistentModelIndex>

namespace quillfen {

// The track list view. Every choice the user makes with the mouse, the keys or type-ahead is reported
// once the view has applied it, whether or not the current row moved: a click on the row that is
// already current still chooses it. The program's own selections are not reported.
class TrackListView : public QListView {
    Q_OBJECT
  public:
    explicit TrackListView(QWidget* parent);
    void keyboardSearch(const QString& search) override;
    void setModel(QAbstractItemModel* model) override;

  signals:
    void userSelected();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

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
        handler();
        const QModelIndex after = selectedRow();
        if (after.isValid() && (rowClicked || after != before)) emit userSelected();
    }
};

}  // namespace quillfen
