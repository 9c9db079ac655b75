/*
 * Pins down the pixel arithmetic of the main window, from the share of the width given to the left
 * column to the place of each control. The tests reach the layout in two ways: by calling
 * FormCanResize directly with a size, or by resizing the shown window and letting the event loop
 * deliver the change. Text-size clicks alter fonts only, and the new font height enters the
 * arithmetic at the next layout. Each window test calls start() before it reads the form.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <filesystem>

#include "WindowFixture.h"
#include "app/Layout.h"
#include "platform/DirectoryListBox.h"
#include "platform/DriveComboBox.h"

namespace quillfen::testing {
namespace {

TEST(LeftColumnWidth, RoundsHalvesToEven) {
    // The results match 35% of the width with ties going to the even number: 750 gives 262.5 and
    // so 262, while 730 gives 255.5 and so 256. Rounding halves up would fail at 750 and 30, and
    // truncating would fail at 739 (258.65).
    const std::pair<int, int> cases[] = {{739, 259}, {750, 262}, {730, 256}, {10, 4},
                                         {30, 10},   {0, 0},     {20, 7}};
    for (auto [width, left] : cases) EXPECT_EQ(leftColumnWidth(width), left) << width;
}

class Layout : public WindowFixture {
  protected:
    // The order is fixed, so two snapshots from geometries() can be compared element by element.
    std::vector<QWidget*> controls() const {
        return {
            form->Label1,     form->Label2,   form->Button1,        form->Button2,           form->Button3,
            form->ScrollBar1, form->ListBox1, form->DriveComboBox1, form->DirectoryListBox1, form->Edit1,
            form->Button4,    form->Button5,  form->Button6};
    }
    // Every control's place; the drive picker's height is left out, as it follows its font by design.
    std::vector<QRect> geometries() const {
        std::vector<QRect> rects;
        for (QWidget* w : controls()) {
            QRect r = w->geometry();
            if (w == form->DriveComboBox1) r.setHeight(0);
            rects.push_back(r);
        }
        return rects;
    }
};

TEST_F(Layout, ControlsStartAtTheirDesignPlaces) {
    start();
    EXPECT_EQ(form->ListBox1->geometry(), QRect(240, 0, 482, 315));
    EXPECT_EQ(form->DirectoryListBox1->geometry(), QRect(0, 16, 240, 300));
    EXPECT_EQ(form->ScrollBar1->geometry(), QRect(1, 321, 498, 17));
    EXPECT_EQ(form->Edit1->geometry(), QRect(0, 504, 649, 21));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Found: 0 tracks.  "));
    EXPECT_EQ(form->windowTitle(), "quillfen");
}

TEST_F(Layout, ALayoutForTheDesignSizePlacesEveryControlByTheFormulas) {
    start();
    // The drive picker's own height at the design font: 19 pixels.
    const int dh = form->DriveComboBox1->height();
    EXPECT_EQ(dh, 19);
    form->FormCanResize(739, 576);
    // B is the bottom of the list area: 420 + 19 = 439 here. The scroll bar starts there, and the
    // rows below are offsets from it, such as the buttons at 464 and the status line at 494.
    const int B = 420 + dh;
    EXPECT_EQ(form->DriveComboBox1->geometry(), QRect(0, 0, 259, dh));
    EXPECT_EQ(form->DirectoryListBox1->geometry(), QRect(0, dh, 259, 420));
    // The width is what the left column leaves, less 18: 739 - 259 - 18 = 462.
    EXPECT_EQ(form->ListBox1->geometry(), QRect(259, 0, 462, B));
    // The casts give the braced list one element type; without them it could not be deduced from
    // mixed widget classes.
    for (QWidget* w : {static_cast<QWidget*>(form->Button1), static_cast<QWidget*>(form->Button6),
                       static_cast<QWidget*>(form->Label1)})
        EXPECT_EQ(w->y(), B + 25);
    EXPECT_EQ(form->Button1->x(), 64);
    EXPECT_EQ(form->Button4->x(), 232);
    EXPECT_EQ(form->Label2->pos(), QPoint(9, B + 37));
    EXPECT_EQ(form->ScrollBar1->geometry(), QRect(5, B, 714, 17));
    EXPECT_EQ(form->Edit1->geometry(), QRect(5, B + 55, 714, 21));
    // A layout also rewrites the status line: the track count shown after start() gives way to the
    // folder path.
    EXPECT_EQ(form->Edit1->text().toStdString(), root_);
}

TEST_F(Layout, AResizeLaysOutForItsOwnNewSize) {
    start();
    form->showAtDesignGeometry();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), kHangMs));
    for (const QSize size : {QSize(900, 700), QSize(600, 400), QSize(739, 576)}) {
        SCOPED_TRACE(size.width());
        form->resize(size);
        // A resize may reach the window only through later events, so the loop runs until the size
        // has arrived; checking sooner could read the previous layout.
        ASSERT_TRUE(runLoopUntil([&] { return form->size() == size; }))
            << form->size().width() << "x" << form->size().height();
        // The formulas take the outer size, window frame included, so expectations based on
        // form->size() would be off wherever the frame has thickness.
        const QSize outer = form->frameGeometry().size();
        const int L = leftColumnWidth(outer.width());
        EXPECT_EQ(form->ListBox1->geometry().left(), L);
        EXPECT_EQ(form->ListBox1->width(), outer.width() - L - 18);
        EXPECT_EQ(form->ScrollBar1->width(), outer.width() - 25);
        EXPECT_EQ(form->ScrollBar1->y(), form->ListBox1->height());
        EXPECT_EQ(form->Edit1->text().toStdString(), root_);
    }
}

TEST_F(Layout, TextSizeButtonsChangeTheListFontsWithoutMovingAControl) {
    start();
    const auto before = geometries();
    const int listPixels = form->ListBox1->font().pixelSize();
    form->Button5Click();
    EXPECT_EQ(geometries(), before);
    EXPECT_EQ(form->fontSizes().listBox, 9);
    EXPECT_EQ(form->fontSizes().directoryList, 11);
    EXPECT_EQ(form->fontSizes().driveCombo, 9);
    EXPECT_GT(form->ListBox1->font().pixelSize(), listPixels);
    EXPECT_EQ(form->ListBox1->font().pixelSize(), 12);

    // "-" stops at the smallest readable size and never makes the text larger; "+" stops where a row
    // no longer fits its list.
    int previousRow = form->ListBox1->fontMetrics().height();
    for (int press = 0; press < 20; ++press) {
        form->Button6Click();
        const int row = form->ListBox1->fontMetrics().height();
        // Equality is allowed because presses past the smallest size leave the row height
        // unchanged.
        EXPECT_LE(row, previousRow) << press;
        previousRow = row;
    }
    EXPECT_EQ(form->fontSizes().listBox, kSmallestTextPoints);
    EXPECT_EQ(form->fontSizes().driveCombo, kSmallestTextPoints);
    EXPECT_EQ(form->fontSizes().directoryList, kSmallestTextPoints + 2);
    EXPECT_EQ(geometries(), before);
    // Far more presses than needed to reach the upper limit, so the checks below see the size at
    // which growth stopped.
    for (int press = 0; press < 400; ++press) form->Button5Click();
    EXPECT_LE(form->ListBox1->fontMetrics().height(), form->ListBox1->viewport()->height());
    EXPECT_LE(form->DirectoryListBox1->fontMetrics().height(), form->DirectoryListBox1->viewport()->height());
    // Guards against stopping too early: a row must fill more than half of the list's visible
    // height.
    EXPECT_GT(form->ListBox1->fontMetrics().height(), form->ListBox1->viewport()->height() / 2);
    const FontSizes largest = form->fontSizes();
    form->Button5Click();
    EXPECT_EQ(form->fontSizes().listBox, largest.listBox);
}

TEST_F(Layout, TheNextResizeUsesTheNewFontHeight) {
    start();
    form->Button5Click();
    form->Button5Click();  // size 10: height -13
    // Read after the font change, since the picker's height follows its font and the list's height
    // includes it.
    const int dh = form->DriveComboBox1->height();
    form->FormCanResize(739, 576);
    // The negative font height is added as it stands: -13 + 576 - 145 = 418, two pixels less than
    // the 420 of the design font.
    EXPECT_EQ(form->DirectoryListBox1->height(), -13 + 576 - 145);
    EXPECT_EQ(form->ListBox1->height(), -13 + 576 - 145 + dh);
}

}  // namespace
}  // namespace quillfen::testing
