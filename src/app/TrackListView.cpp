#include "app/TrackListView.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace quillfen {

TrackListView::TrackListView(QWidget* parent) : QListView(parent) {}

void TrackListView::setModel(QAbstractItemModel* model) {
    QListView::setModel(model);
    if (!model) return;
    connect(model, &QAbstractItemModel::rowsInserted, this, &TrackListView::keepACurrentRow);
    connect(model, &QAbstractItemModel::modelReset, this, &TrackListView::keepACurrentRow);
    keepACurrentRow();
}

void TrackListView::keepACurrentRow() {
    if (currentIndex().isValid() || model()->rowCount(rootIndex()) == 0) return;
    selectionModel()->setCurrentIndex(model()->index(0, 0, rootIndex()), QItemSelectionModel::NoUpdate);
}

QModelIndex TrackListView::selectedRow() const {
    const QModelIndex current = currentIndex();
    return current.isValid() && selectionModel()->isSelected(current) ? current : QModelIndex();
}

void TrackListView::keyboardSearch(const QString& search) {
    asUser([&] { QListView::keyboardSearch(search); });
}

void TrackListView::mousePressEvent(QMouseEvent* event) {
    const bool onRow = indexAt(event->position().toPoint()).isValid();
    asUser([&] { QListView::mousePressEvent(event); }, onRow);
}

void TrackListView::mouseMoveEvent(QMouseEvent* event) {
    asUser([&] { QListView::mouseMoveEvent(event); });
}

void TrackListView::keyPressEvent(QKeyEvent* event) {
    asUser([&] { QListView::keyPressEvent(event); });
}

}  // namespace quillfen
