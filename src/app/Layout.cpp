#include "app/Layout.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>

#include "app/TForm_player.h"
#include "platform/DirectoryListBox.h"
#include "platform/DriveComboBox.h"

namespace quillfen {

namespace {

// The layout's fixed numbers, in pixels of the window's outer size. The folder list is as high as the
// outer height less this, plus the drive picker's font height (negative for a size in points); what is
// left below the columns holds the bar, the buttons, the labels and the status line.
constexpr int kBelowColumns = 145;
// The track list ends this far short of the window's right edge.
constexpr int kTrackListRightMargin = 18;
// The bar and the status line start this far from the left and end 20 pixels short of the right edge.
constexpr int kBarLeft = 5;
constexpr int kBarWidthLess = 25;
// Below the columns' bottom line: the buttons and the elapsed time, the total time, the status line.
constexpr int kButtonsBelow = 25;
constexpr int kTotalTimeBelow = 37;
constexpr int kStatusBelow = 55;

}  // namespace

int leftColumnWidth(int outerWidth) {
    const long long n = static_cast<long long>(outerWidth) * 7;
    long long q = n / 20;
    const long long twiceRemainder = (n % 20) * 2;
    if (twiceRemainder > 20 || (twiceRemainder == 20 && q % 2 != 0)) ++q;
    return static_cast<int>(q);
}

QRect placeOnScreen(QRect frame, const QRect& available) {
    if (available.isEmpty()) return frame;
    frame.moveRight(std::min(frame.right(), available.right()));
    frame.moveBottom(std::min(frame.bottom(), available.bottom()));
    frame.moveLeft(std::max(frame.left(), available.left()));
    frame.moveTop(std::max(frame.top(), available.top()));
    return frame;
}

void TForm_player::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The first show and the design load are not size changes: the controls keep their design places.
    if (!shown_ || event->oldSize() == event->size() || !event->oldSize().isValid()) return;
    const QSize outer = outerSizeFor(event->size());
    FormCanResize(outer.width(), outer.height());
}

void TForm_player::FormCanResize(int W, int H) {
    const int L = leftColumnWidth(W);
    const int fh = fontHeightFor(fonts_.driveCombo, dpi_);
    const int dh = DriveComboBox1->height();

    DriveComboBox1->setGeometry(0, 0, L, dh);
    DirectoryListBox1->setGeometry(0, dh, L, fh + H - kBelowColumns);
    // Both columns end at the same line, B.
    const int B = fh + H - kBelowColumns + dh;
    ListBox1->setGeometry(L, 0, W - L - kTrackListRightMargin, B);
    for (QWidget* w :
         {static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2), static_cast<QWidget*>(Button3),
          static_cast<QWidget*>(Button4), static_cast<QWidget*>(Button5), static_cast<QWidget*>(Button6),
          static_cast<QWidget*>(Label1)})
        w->move(w->x(), B + kButtonsBelow);
    Label2->move(Label2->x(), B + kTotalTimeBelow);
    ScrollBar1->setGeometry(kBarLeft, B, W - kBarWidthLess, ScrollBar1->height());
    Edit1->setGeometry(kBarLeft, B + kStatusBelow, W - kBarWidthLess, Edit1->height());
    Edit1->setText(platform::displayPath(DirectoryListBox1->entryPath(DirectoryListBox1->selectedIndex())));
    fitContentToControls();
}

void TForm_player::Button5Click() { changeTextSize(+1); }

void TForm_player::Button6Click() { changeTextSize(-1); }

void TForm_player::changeTextSize(int delta) {
    FontSizes next = fonts_;
    next.listBox += delta;
    next.directoryList += delta;
    next.driveCombo += delta;
    // Smaller never turns into larger (a size of 0 or below is no size), and larger stops where a row
    // would no longer fit its list.
    if (delta < 0 && std::min({next.listBox, next.directoryList, next.driveCombo}) < kSmallestTextPoints)
        return;
    if (delta > 0 && !rowsFit(next)) return;
    next.driveDetached = true;
    fonts_ = next;
    applyListFonts();
}

bool TForm_player::rowsFit(const FontSizes& sizes) const {
    const QFont defaultFont = QApplication::font();
    const auto fits = [&](const QAbstractItemView* list, int points) {
        const QFont f = fontWithHeight(font(), fontHeightFor(points, dpi_), defaultFont);
        return QFontMetrics(f).height() <= list->viewport()->height();
    };
    return fits(ListBox1, sizes.listBox) && fits(DirectoryListBox1, sizes.directoryList);
}

void TForm_player::applyListFonts() {
    const QFont defaultFont = QApplication::font();
    ListBox1->setFont(fontWithHeight(font(), fontHeightFor(fonts_.listBox, dpi_), defaultFont));
    DirectoryListBox1->setFont(
        fontWithHeight(font(), fontHeightFor(fonts_.directoryList, dpi_), defaultFont));
    if (fonts_.driveDetached)
        DriveComboBox1->setFont(fontWithHeight(font(), fontHeightFor(fonts_.driveCombo, dpi_), defaultFont));
}

}  // namespace quillfen
