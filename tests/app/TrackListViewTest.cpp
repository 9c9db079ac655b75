// The track list view computes its geometry from the row number instead of laying out every row. A stock
// list view with uniform item sizes, same size, font and rows, is the reference: every rectangle, hit,
// scroll bar, key, click and pixel must come out the same.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include "EventLoop.h"
#include "app/TrackListView.h"
#include "tracklist/TrackListModel.h"

namespace quillfen::testing {
namespace {

// Rows named by number; the row given as wide gets a long name.
void appendRows(tracklist::TrackListModel& model, int from, int to, int wideRow) {
    // The range excludes `to`, so 20 to 50 adds rows 20 through 49. A wideRow of -1 matches no row
    // and leaves every name short.
    for (int i = from; i < to; ++i)
        model.append("/music/" + std::to_string(i) + (i == wideRow ? std::string(120, 'w') : "") + ".mp3");
    model.flush();
}

// The two views side by side in one active window.
struct Views {
    // Members are destroyed in reverse order: the views go before the window, which therefore
    // never deletes them as its children, and the model outlives both views that show it.
    tracklist::TrackListModel model;
    QWidget window;
    QListView stock{&window};
    TrackListView uniform{&window};

    Views(int rows, int longRow, QSize size) {
        appendRows(model, 0, rows, longRow);
        // Only the stock view needs to be told; the rest of the set-up is shared, so a difference
        // found later comes from the view and not from its settings.
        stock.setUniformItemSizes(true);
        for (QListView* view : {&stock, static_cast<QListView*>(&uniform)}) {
            view->setSelectionMode(QAbstractItemView::SingleSelection);
            view->setEditTriggers(QAbstractItemView::NoEditTriggers);
            view->setModel(&model);
            view->resize(size);
        }
        // The second view starts 10 pixels past the first, at x = 310 for a width of 300, so
        // neither covers the other.
        uniform.move(size.width() + 10, 0);
        window.show();
        QApplication::setActiveWindow(&window);
        // Keyboard focus and the colours of an active selection depend on the window being active,
        // and both the key and the pixel comparisons rest on them.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window, kHangMs));
    }
    template <typename Check>
    void both(Check&& check) {
        // Both views are handed over as plain QListView, so one check serves both. They share the
        // model but each has its own selection and scroll bars, so every action must be done on
        // both.
        check(static_cast<QListView&>(stock));
        check(static_cast<QListView&>(uniform));
    }
};

// What the view shows with the focus, as a click leaves it.
QImage pixels(QListView& view) {
    // Only one widget holds the focus at a time, so each view takes it just before its own
    // picture; otherwise one would be drawn with the focus and the other without.
    view.setFocus();
    QApplication::processEvents();
    return view.viewport()->grab().toImage();
}

void expectSameScrollBars(QScrollBar* stock, QScrollBar* uniform, const char* which) {
    SCOPED_TRACE(which);
    EXPECT_EQ(uniform->minimum(), stock->minimum());
    EXPECT_EQ(uniform->maximum(), stock->maximum());
    EXPECT_EQ(uniform->value(), stock->value());
    EXPECT_EQ(uniform->singleStep(), stock->singleStep());
    // The page step is compared only where there is something to scroll; with a maximum of 0 the
    // two views may differ in it.
    if (stock->maximum() > 0) {
        EXPECT_EQ(uniform->pageStep(), stock->pageStep());
    }
    EXPECT_EQ(uniform->isVisible(), stock->isVisible());
}

void expectSameGeometry(Views& v) {
    expectSameScrollBars(v.stock.verticalScrollBar(), v.uniform.verticalScrollBar(), "vertical");
    expectSameScrollBars(v.stock.horizontalScrollBar(), v.uniform.horizontalScrollBar(), "horizontal");
    // This stops the function on a mismatch, because the checks below measure both views by the
    // stock viewport's size.
    ASSERT_EQ(v.uniform.viewport()->size(), v.stock.viewport()->size());
    // A row reports the part of it that is shown across the viewport; the stock view reports it whole.
    const int shownWidth = v.stock.viewport()->width();
    // The loop runs one row past each end, so the rectangles for indexes the model does not have
    // are compared as well.
    for (int row = -1; row <= v.model.rowCount(); ++row) {
        const QRect whole = v.stock.visualRect(v.model.index(row, 0));
        // The clip is horizontal only: a stock row at x = -40, 900 wide, in a viewport 280 wide
        // becomes x = 0, width 280. Top and height are kept, so rows scrolled out above or below
        // are still compared.
        EXPECT_EQ(v.uniform.visualRect(v.model.index(row, 0)),
                  whole.intersected(QRect(0, whole.top(), shownWidth, whole.height())))
            << "row " << row;
    }
    const QSize area = v.stock.viewport()->size();
    // The points reach beyond all four edges. A miss gives an invalid index, whose row is -1, so
    // hits and misses are compared alike.
    for (int y = -20; y < area.height() + 20; y += 3)
        for (int x : {-1, 0, 5, area.width() - 1, area.width() + 3, 900})
            EXPECT_EQ(v.uniform.indexAt({x, y}).row(), v.stock.indexAt({x, y}).row()) << x << "," << y;
    EXPECT_EQ(pixels(v.uniform), pixels(v.stock));
}

struct Shape {
    const char* name;
    int rows;
    int longRow;  // its text is wide; -1 for none
    QSize size;
};

const Shape kShapes[] = {
    {"empty", 0, -1, {300, 200}},
    {"one row", 1, -1, {300, 200}},
    {"fits exactly", 14, -1, {300, 200}},
    {"many rows", 200, -1, {300, 200}},
    {"last row wide", 200, 199, {300, 200}},
    {"a middle row wide", 200, 50, {300, 200}},
    {"short view", 40, 39, {300, 45}},
};

TEST(TrackListView, GeometryScrollBarsAndPixelsMatchAStockUniformListAtEveryScrollPosition) {
    for (const Shape& shape : kShapes) {
        SCOPED_TRACE(shape.name);
        Views v(shape.rows, shape.longRow, shape.size);
        QApplication::processEvents();
        expectSameGeometry(v);
        // The list is built before the first scroll. Scroll bars clamp what they are given, so
        // with a maximum of 0 all three values leave the view at 0, and the 40 below has an effect
        // only where a row is wider than the view.
        for (int value : {1, 7, v.stock.verticalScrollBar()->maximum()}) {
            v.both([&](QListView& view) { view.verticalScrollBar()->setValue(value); });
            v.both([&](QListView& view) { view.horizontalScrollBar()->setValue(40); });
            QApplication::processEvents();
            SCOPED_TRACE(value);
            expectSameGeometry(v);
        }
    }
}

TEST(TrackListView, KeysClicksAndScrollHintsLeadToTheSameRowAndScrollPosition) {
    // The last row is wide, which gives the Left and Right keys a horizontal range to scroll.
    Views v(200, 199, {300, 200});
    QApplication::processEvents();
    const Qt::Key keys[] = {Qt::Key_Down, Qt::Key_Up,   Qt::Key_PageDown, Qt::Key_PageUp,
                            Qt::Key_End,  Qt::Key_Home, Qt::Key_Left,     Qt::Key_Right};
    for (int start : {0, 1, 5, 13, 14, 100, 190, 198, 199}) {
        for (Qt::Key key : keys) {
            SCOPED_TRACE(::testing::Message()
                         << "row " << start << " key " << QKeySequence(key).toString().toStdString());
            // Row and vertical position are set anew before every key, so a difference after one
            // key does not carry over into the next comparison.
            v.both([&](QListView& view) {
                view.setCurrentIndex(v.model.index(start, 0));
                view.scrollTo(view.currentIndex(), QAbstractItemView::PositionAtCenter);
                QTest::keyClick(&view, key);
            });
            EXPECT_EQ(v.uniform.currentIndex().row(), v.stock.currentIndex().row());
            EXPECT_EQ(v.uniform.verticalScrollBar()->value(), v.stock.verticalScrollBar()->value());
            EXPECT_EQ(v.uniform.selectionModel()->selectedRows(), v.stock.selectionModel()->selectedRows());
        }
    }
    for (int row : {0, 3, 60, 199}) {
        for (auto hint : {QAbstractItemView::EnsureVisible, QAbstractItemView::PositionAtTop,
                          QAbstractItemView::PositionAtBottom, QAbstractItemView::PositionAtCenter}) {
            SCOPED_TRACE(::testing::Message() << "row " << row << " hint " << hint);
            v.both([&](QListView& view) {
                // EnsureVisible moves only as far as it must, so its result depends on where the
                // view stood; each hint therefore starts from the same position.
                view.verticalScrollBar()->setValue(80);
                view.scrollTo(v.model.index(row, 0), hint);
            });
            EXPECT_EQ(v.uniform.verticalScrollBar()->value(), v.stock.verticalScrollBar()->value());
        }
    }
    // With the list scrolled, a click must be matched to a row by way of the scroll position and
    // not by its height in the viewport alone.
    v.both([&](QListView& view) { view.verticalScrollBar()->setValue(30); });
    for (int y : {1, 50, 120, 195}) {
        v.both([&](QListView& view) { QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, {10, y}); });
        EXPECT_EQ(v.uniform.currentIndex().row(), v.stock.currentIndex().row()) << y;
        EXPECT_EQ(v.uniform.selectionModel()->selectedRows(), v.stock.selectionModel()->selectedRows()) << y;
    }
    QApplication::processEvents();
    EXPECT_EQ(pixels(v.uniform), pixels(v.stock));
}

TEST(TrackListView, RowsInsertedAtTheEndAndAFontChangeLayTheRowsOutAgain) {
    Views v(20, -1, {300, 200});
    QApplication::processEvents();
    // Thirty rows join views that are already laid out, and the new last row, 49, is wide, so the
    // ranges of both scroll bars have to follow.
    appendRows(v.model, 20, 50, 49);
    QApplication::processEvents();
    expectSameGeometry(v);
    v.both([](QListView& view) {
        QFont font = view.font();
        // Doubling the size changes row heights and text widths, so any measure kept from the old
        // font would show up in the comparison.
        font.setPointSize(font.pointSize() * 2);
        view.setFont(font);
    });
    QApplication::processEvents();
    expectSameGeometry(v);
}

}  // namespace
}  // namespace quillfen::testing
