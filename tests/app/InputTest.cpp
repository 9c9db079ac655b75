// The window driven as a user drives it: mouse and key events on the widgets, focus moved by Tab. Each
// handler is reached only through the connection that the window makes, so a lost connection fails here.
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include "Messages.h"
#include "WavFile.h"
#include "WindowFixture.h"
#include "app/Layout.h"
#include "app/PositionBar.h"
#include "platform/DirectoryListBox.h"
#include "platform/DriveComboBox.h"
#include "platform/Files.h"
#include "playback/TimeText.h"

namespace quillfen::testing {
namespace {

constexpr int kRate = 8000;
constexpr std::size_t kFrames = 8000;  // one second each, mono: 16000 bytes
// The sparse long tracks are 16-bit stereo at 44.1 kHz.
constexpr std::uint64_t kLongBytesPerSecond = 44100 * 4;

class Input : public WindowFixture {
  protected:
    // Three one-second tracks whose samples count up from 0, 10000 and 20000, and the window shown.
    void showThreeTracks() {
        for (const auto& [name, first] : {std::pair{"a.wav", 0}, {"b.wav", 10000}, {"c.wav", 20000}})
            ASSERT_TRUE(
                writeWav(path(name), kRate, 1, countingSamples(kFrames, static_cast<std::int16_t>(first))));
        startShown();
        ASSERT_EQ(form->entryCount(), 3);
    }
    void startShown() {
        start();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), kHangMs));
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), kHangMs));
    }
    int firstSampleOf(int i) { return 10000 * (platform::fileNamePart(form->EntryPath(i))[0] - 'a'); }

    QPoint rowPoint(int row) const {
        return form->ListBox1->visualRect(form->ListBox1->model()->index(row, 0)).center();
    }
    void clickRow(int row) {
        QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, rowPoint(row));
    }
    void doubleClickRow(int row) { doubleClick(form->ListBox1->viewport(), rowPoint(row)); }
    // Through the window, as the window system delivers it: two presses that the toolkit pairs.
    void doubleClick(QWidget* w, QPoint at) {
        QTest::mouseDClick(form->windowHandle(), Qt::LeftButton, {}, w->mapTo(form.get(), at));
    }
    static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
    static void key(int k, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(k), modifiers);
    }

    // Where a part of the position bar is drawn, in its own coordinates.
    QPoint barPart(QStyle::SubControl part) const {
        const QScrollBar* bar = form->ScrollBar1;
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.subControls = QStyle::SC_All;
        option.orientation = Qt::Horizontal;
        option.state |= QStyle::State_Horizontal;
        option.minimum = bar->minimum();
        option.maximum = bar->maximum();
        option.sliderPosition = bar->sliderPosition();
        option.sliderValue = bar->value();
        option.singleStep = bar->singleStep();
        option.pageStep = 0;  // the bar draws its thumb as for no page
        return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar).center();
    }

    std::string status() const { return form->Edit1->text().toStdString(); }
};

// ---------------------------------------------------------------------------------------------------------
// The track list

TEST_F(Input, OneClickOnARowChoosesItAndPlayThenPlaysIt) {
    showThreeTracks();
    clickRow(1);
    EXPECT_EQ(status(), form->EntryPath(1));
    EXPECT_EQ(form->playback().currentFile(), form->EntryPath(1));
    click(form->Button1);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(' ').toStdString();
    EXPECT_EQ(nextSample(), firstSampleOf(1));
}

TEST_F(Input, AClickOnTheRowTabbingMadeCurrentStillChoosesIt) {
    showThreeTracks();
    form->ScrollBar1->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->ListBox1);
    ASSERT_EQ(form->ListBox1->currentIndex().row(), 0);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Found: 3 tracks.  "));

    clickRow(0);
    EXPECT_EQ(status(), form->EntryPath(0));
    // The arrow keys choose as well; a second click on the chosen row chooses it again.
    key(Qt::Key_Down);
    EXPECT_EQ(status(), form->EntryPath(1));
    form->Edit1->setText(QString());
    clickRow(1);
    EXPECT_EQ(status(), form->EntryPath(1));
    click(form->Button1);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(nextSample(), firstSampleOf(1));
}

TEST_F(Input, EnterOnATrackPlaysItAsADoubleClickDoes) {
    showThreeTracks();
    form->ScrollBar1->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->ListBox1);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_EQ(status(), form->EntryPath(1));
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_EQ(nextSample(), firstSampleOf(1));
    // The keypad's Enter as well, on a row the program had left unselected.
    form->setItemIndex(-1);
    form->ListBox1->selectionModel()->setCurrentIndex(form->ListBox1->model()->index(2, 0),
                                                      QItemSelectionModel::NoUpdate);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(status(), form->EntryPath(2));
    EXPECT_EQ(form->itemIndex(), 2);
    EXPECT_EQ(nextSample(), firstSampleOf(2));
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(' ').toStdString();
}

// After Tab into the list with no row selected, each move selects, also one that stays on row 0.
TEST_F(Input, AfterTabbingInHomeEndUpAndDownSelect) {
    showThreeTracks();
    const std::pair<int, int> cases[] = {
        {Qt::Key_Home, 0}, {Qt::Key_Up, 0}, {Qt::Key_End, 2}, {Qt::Key_Down, 1}};
    for (const auto& [k, row] : cases) {
        SCOPED_TRACE(QKeySequence(k).toString().toStdString());
        form->setItemIndex(-1);
        form->ListBox1->selectionModel()->setCurrentIndex(form->ListBox1->model()->index(0, 0),
                                                          QItemSelectionModel::NoUpdate);
        form->Edit1->clear();
        form->ScrollBar1->setFocus(Qt::TabFocusReason);
        key(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), form->ListBox1);
        key(k);
        EXPECT_EQ(form->itemIndex(), row);
        EXPECT_EQ(status(), form->EntryPath(row));
    }
}

// Space chooses the row Tab left current, as a click on it does, and moves nowhere: every entry starts
// with a blank, so as a type-ahead it would jump to the next row.
TEST_F(Input, SpaceInTheListChoosesTheCurrentRowAndMovesNowhere) {
    showThreeTracks();
    form->ScrollBar1->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), form->ListBox1);
    ASSERT_EQ(form->itemIndex(), -1);
    for (int press = 0; press < 3; ++press) {
        SCOPED_TRACE(press);
        key(Qt::Key_Space);
        EXPECT_EQ(form->ListBox1->currentIndex().row(), 0);
        EXPECT_EQ(form->itemIndex(), 0);
        EXPECT_EQ(status(), form->EntryPath(0));
    }
    key(Qt::Key_Down);
    form->Edit1->clear();
    key(Qt::Key_Space);
    EXPECT_EQ(form->itemIndex(), 1);
    EXPECT_EQ(form->ListBox1->currentIndex().row(), 1);
    EXPECT_EQ(status(), form->EntryPath(1));
    click(form->Button1);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(' ').toStdString();
    EXPECT_EQ(nextSample(), firstSampleOf(1));
}

TEST_F(Input, EnterPressesAFocusedButtonAsSpaceDoes) {
    showThreeTracks();
    clickRow(1);
    form->Button1->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    EXPECT_EQ(state(), PlayState::Playing);
    form->Button2->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(state(), PlayState::Paused);
    const int size = form->fontSizes().listBox;
    form->Button5->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    EXPECT_EQ(form->fontSizes().listBox, size + 1);
}

// An assistive technology's selection of a row (its Toggle action, or the list's selection of a row) is
// the user's: the status line shows the path and Play plays it.
TEST_F(Input, ARowSelectedByAnAssistiveTechnologyIsTheUsersChoice) {
    showThreeTracks();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form->ListBox1);
    ASSERT_NE(list, nullptr);
    QAccessibleInterface* row = list->child(1);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(row->actionInterface(), nullptr);
    row->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(status(), form->EntryPath(1));
    EXPECT_EQ(form->itemIndex(), 1);
    click(form->Button1);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(' ').toStdString();
    EXPECT_EQ(nextSample(), firstSampleOf(1));

    ASSERT_NE(list->tableInterface(), nullptr);
    EXPECT_TRUE(list->tableInterface()->selectRow(2));
    EXPECT_EQ(status(), form->EntryPath(2));
    EXPECT_EQ(form->itemIndex(), 2);
    // The program's own selection is not reported as the user's.
    form->Edit1->clear();
    form->setItemIndex(0);
    EXPECT_EQ(form->Edit1->text(), QString());
}

// Names a screen reader reads, and rows that report the part of them that is shown.
TEST_F(Input, ControlsAreNamedAndRowsReportWhatIsShown) {
    const std::string longName = std::string(200, 'w') + ".wav";
    ASSERT_TRUE(writeWav(path(longName), kRate, 1, countingSamples(kFrames)));
    startShown();
    const auto name = [](QWidget* w) {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
    };
    EXPECT_EQ(name(form->Label1), "Elapsed time Time");
    EXPECT_EQ(name(form->Label2), "Total time Time");
    EXPECT_EQ(name(form->Button5), "Larger text");
    EXPECT_EQ(name(form->Button6), "Smaller text");
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(form->DriveComboBox1)
                     ->text(QAccessible::Description)
                     .isEmpty());
    doubleClickRow(0);
    form->Timer1Timer();
    EXPECT_EQ(name(form->Label2), "Total time " + form->Label2->text());

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(form->ListBox1);
    const QRect row = list->child(0)->rect();
    const QRect shown(form->ListBox1->viewport()->mapToGlobal(QPoint(0, 0)),
                      form->ListBox1->viewport()->size());
    ASSERT_GT(form->ListBox1->sizeHintForIndex(form->ListBox1->model()->index(0, 0)).width(), shown.width());
    EXPECT_EQ(row.left(), shown.left());
    EXPECT_EQ(row.right(), shown.right());
    EXPECT_EQ(dialogs.owner, form.get());
}

// A control character in a name shows as its symbol in the list, the status line and the caption; the
// path the program opens keeps the byte.
TEST_F(Input, ControlCharactersInANameShowAsSymbols) {
    ASSERT_TRUE(writeWav(path("new\nline.wav"), kRate, 1, countingSamples(kFrames)));
    startShown();
    ASSERT_EQ(form->entryCount(), 1);
    EXPECT_EQ(form->EntryPath(0), path("new\nline.wav"));
    const QString shown = form->ListBox1->model()->index(0, 0).data().toString();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("new\u240aline.wav"))) << shown.toStdString();
    doubleClickRow(0);
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(' ').toStdString();
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("new\u240aline.wav"));
    EXPECT_TRUE(form->Edit1->text().endsWith(QStringLiteral("new\u240aline.wav")));
    EXPECT_FALSE(form->Edit1->text().contains(QLatin1Char('\n')));
}

TEST_F(Input, ADoubleClickPlaysTheRowClickedFromItsStart) {
    showThreeTracks();
    doubleClickRow(2);
    EXPECT_EQ(status(), form->EntryPath(2));
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_EQ(nextSample(), firstSampleOf(2));
    EXPECT_EQ(form->windowTitle().toStdString(), platform::fileNamePart(form->EntryPath(2)));
}

TEST_F(Input, AfterTheLastEntryPlayedOutAClickOnlySelectsAndADoubleClickPlaysTheRowClicked) {
    showThreeTracks();
    doubleClickRow(2);
    device->advance(kFrames);
    form->Timer1Timer();
    EXPECT_EQ(state(), PlayState::Stopped);

    clickRow(0);
    for (int tick = 0; tick < 3; ++tick) form->Timer1Timer();
    EXPECT_EQ(state(), PlayState::Stopped);
    EXPECT_EQ(form->itemIndex(), 0);
    EXPECT_EQ(nextSample(), -1);

    doubleClickRow(1);
    form->Timer1Timer();
    EXPECT_EQ(form->itemIndex(), 1);
    EXPECT_EQ(nextSample(), firstSampleOf(1));
}

TEST_F(Input, PauseClickAnotherRowPlay_ThePausedTrackResumesUnderItsOwnName) {
    showThreeTracks();
    doubleClickRow(0);
    device->advance(1000);
    click(form->Button2);
    EXPECT_EQ(state(), PlayState::Paused);
    clickRow(1);
    click(form->Button1);
    EXPECT_EQ(nextSample(), firstSampleOf(0) + 1000);
    EXPECT_EQ(form->windowTitle().toStdString(), platform::fileNamePart(form->EntryPath(0)));
    // Stop, then Play, loads the entry chosen meanwhile.
    click(form->Button3);
    EXPECT_EQ(state(), PlayState::Stopped);
    click(form->Button1);
    EXPECT_EQ(nextSample(), firstSampleOf(1));
    EXPECT_EQ(form->windowTitle().toStdString(), platform::fileNamePart(form->EntryPath(1)));
}

TEST_F(Input, NextPlaysTheFollowingRowAndTheTimerMovesTheDisplay) {
    showThreeTracks();
    clickRow(0);
    click(form->Button4);
    EXPECT_EQ(form->itemIndex(), 1);
    EXPECT_EQ(nextSample(), firstSampleOf(1));
    device->advance(kFrames / 2 - 1);
    EXPECT_TRUE(form->Timer1->isActive());
    connectTimer1();
    EXPECT_TRUE(runLoopUntil([&] { return form->ScrollBar1->value() == static_cast<int>(kFrames); }))
        << form->ScrollBar1->value();
}

TEST_F(Input, AnAdvanceWhoseLoadFailedShowsTheBarAtItsStart) {
    ASSERT_TRUE(writeWav(path("good.wav"), kRate, 1, countingSamples(kFrames)));
    std::ofstream(path("bad.wav")) << "not audio at all\n";
    startShown();
    doubleClickRow(indexOf("good.wav"));
    device->advance(kFrames - 100);
    form->Timer1Timer();
    ASSERT_GT(form->ScrollBar1->value(), form->ScrollBar1->maximum() / 2);
    // The advance goes from the selection: the entry before the bad one, or none when it is the first.
    const int before = indexOf("bad.wav") - 1;
    if (before >= 0)
        clickRow(before);
    else
        form->setItemIndex(-1);
    device->advance(100);
    form->Timer1Timer();
    EXPECT_EQ(dialogs.takeMessages(), QStringList{kLoadFailed});
    EXPECT_EQ(form->playback().stream(), 0u);
    EXPECT_EQ(form->ScrollBar1->value(), 0);
    EXPECT_EQ(form->Label1->text(), "00:00:00");
}

TEST_F(Input, DoubleClickOnAFolderRebuildsTheTrackList) {
    std::filesystem::create_directories(path("inner"));
    ASSERT_TRUE(writeWav(path("inner/x.wav"), kRate, 1, countingSamples(10)));
    ASSERT_TRUE(writeWav(path("top.wav"), kRate, 1, countingSamples(10)));
    startShown();
    ASSERT_EQ(form->entryCount(), 2);
    QListWidget* folders = form->DirectoryListBox1;
    int row = -1;
    for (int i = 0; i < folders->count(); ++i)
        if (form->DirectoryListBox1->entryPath(i) == path("inner")) row = i;
    ASSERT_GE(row, 0);
    const QPoint at = folders->visualItemRect(folders->item(row)).center();
    doubleClick(folders->viewport(), at);
    ASSERT_TRUE(settle(*form->DirectoryListBox1));
    EXPECT_EQ(form->entryCount(), 1);
    EXPECT_EQ(form->EntryPath(0), path("inner/x.wav"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("Found: 1 tracks.  "));
}

// ---------------------------------------------------------------------------------------------------------
// Focus

TEST_F(Input, TabRunsOneRingThroughEveryControlInTheDesignedOrder) {
    showThreeTracks();
    const std::vector<QWidget*> ring = {form->Button1,           form->Button2,  form->Button3,
                                        form->ScrollBar1,        form->ListBox1, form->DriveComboBox1,
                                        form->DirectoryListBox1, form->Edit1,    form->Button4,
                                        form->Button5,           form->Button6};
    form->Button1->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 1; i <= ring.size(); ++i) {
        key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), ring[i % ring.size()]) << "Tab " << i;
    }
    for (std::size_t i = ring.size(); i-- > 0;) {
        key(Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), ring[i]) << "Backtab to " << i;
    }
    for (QWidget* w : ring) {
        const QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << w->metaObject()->className();
    }
}

TEST_F(Input, AClickOnTheBarGivesItTheFocus) {
    showThreeTracks();
    click(form->Button3);
    ASSERT_EQ(QApplication::focusWidget(), form->Button3);
    QTest::mouseClick(form->ScrollBar1, Qt::LeftButton, {}, barPart(QStyle::SC_ScrollBarSlider));
    EXPECT_EQ(QApplication::focusWidget(), form->ScrollBar1);
}

// ---------------------------------------------------------------------------------------------------------
// Seeking

class BarSeeking : public Input {
  protected:
    // A ten-minute track playing, one second in, with the bar focused by Tab from Stop.
    void SetUp() override {
        Input::SetUp();
        ASSERT_TRUE(writeSparseWav(path("long.wav"), 600 * kLongBytesPerSecond));
        startShown();
        doubleClickRow(0);
        ASSERT_EQ(state(), PlayState::Playing);
        device->advance(44100);
        form->Timer1Timer();
        form->Button3->setFocus(Qt::TabFocusReason);
        key(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), form->ScrollBar1);
    }
    std::uint64_t seconds(double s) const { return static_cast<std::uint64_t>(s * kLongBytesPerSecond); }
    QString shownTime(std::uint64_t bytes) const {
        return timeText(static_cast<double>(bytes) / kLongBytesPerSecond / 86400.0, systemTimeSeparator());
    }
};

TEST_F(BarSeeking, KeysMoveByFiveAndThirtySecondsAndHomeEndGoToTheEnds) {
    struct Case {
        int key;
        double expectedSeconds;  // where playback goes on from; -1 for the bar's far end
    };
    const Case cases[] = {
        {Qt::Key_PageDown, 31}, {Qt::Key_Right, 36}, {Qt::Key_Left, 31}, {Qt::Key_PageUp, 1},
        {Qt::Key_PageUp, 0},    {Qt::Key_End, -1},   {Qt::Key_Home, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        key(c.key);
        const std::uint64_t expected =
            c.expectedSeconds < 0 ? (length() - 1) & ~std::uint64_t{3} : seconds(c.expectedSeconds);
        EXPECT_EQ(position(), expected);
        EXPECT_EQ(form->ScrollBar1->value(), form->playback().barScale().toBar(expected));
        EXPECT_EQ(form->Label1->text(), shownTime(expected));
    }
}

TEST_F(BarSeeking, AnArrowMovesByFiveSecondsAndATroughClickByThirty) {
    QTest::mouseClick(form->ScrollBar1, Qt::LeftButton, {}, barPart(QStyle::SC_ScrollBarAddLine));
    EXPECT_EQ(position(), seconds(6));
    QTest::mouseClick(form->ScrollBar1, Qt::LeftButton, {}, barPart(QStyle::SC_ScrollBarAddPage));
    EXPECT_EQ(position(), seconds(36));
    QTest::mouseClick(form->ScrollBar1, Qt::LeftButton, {}, barPart(QStyle::SC_ScrollBarSubLine));
    EXPECT_EQ(position(), seconds(31));
    EXPECT_EQ(form->Label1->text(), shownTime(seconds(31)));
}

TEST_F(BarSeeking, ASeekWhilePausedMovesTheLabelsToWherePlayWillResume) {
    click(form->Button2);
    form->ScrollBar1->setFocus(Qt::TabFocusReason);
    key(Qt::Key_PageDown);
    EXPECT_EQ(form->Label1->text(), shownTime(seconds(31)));
    EXPECT_EQ(form->ScrollBar1->value(), form->playback().barScale().toBar(seconds(31)));
    click(form->Button1);
    EXPECT_EQ(position(), seconds(31));
}

TEST_F(BarSeeking, TheBarSpeaksTheElapsedTime) {
    key(Qt::Key_PageDown);
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(form->ScrollBar1);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(QAccessible::Name), "Position");
    EXPECT_EQ(bar->text(QAccessible::Value), "31 seconds of 10 minutes");
    EXPECT_EQ(bar->text(QAccessible::Description), "31 seconds of 10 minutes");
    QAccessibleValueInterface* value = bar->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_NEAR(value->currentValue().toDouble(), 31.0, 1e-6);
    EXPECT_NEAR(value->maximumValue().toDouble(), 600.0, 1e-3);
    EXPECT_NEAR(value->minimumStepSize().toDouble(), 5.0, 1e-6);
    // A value set by an assistive tool seeks.
    value->setCurrentValue(120.0);
    EXPECT_EQ(position(), seconds(120));
    // Between two seconds, the value is the whole seconds the text speaks.
    device->advance(44100 * 3 / 4);
    form->Timer1Timer();
    EXPECT_EQ(bar->text(QAccessible::Description), "2 minutes of 10 minutes");
    EXPECT_EQ(value->currentValue().toDouble(), 120.0);
}

TEST(SpokenDuration, WholeSecondsInTheUnitsThatAreNotZero) {
    const std::pair<double, const char*> cases[] = {
        {0, "0 seconds"},           {1, "1 second"},
        {59.4996, "59 seconds"},    {59.9996, "1 minute"},
        {65, "1 minute 5 seconds"}, {205, "3 minutes 25 seconds"},
        {3600, "1 hour"},           {3725, "1 hour 2 minutes 5 seconds"},
        {7201, "2 hours 1 second"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(spokenDuration(seconds), text) << seconds;
}

// Playback moves the bar every 30 ms; a screen reader is told of it only when the spoken text changes and
// at most once per second of audio, while a move by the user is told at once. Counted on the virtual
// device's clock: 10 s of audio in ticks of 30 ms.
TEST_F(BarSeeking, PlaybackTellsScreenReadersOfTheBarAtMostOncePerSecondOfAudio) {
    PositionBar* bar = form->ScrollBar1;
    const int before = bar->announcements();
    QString lastTold = bar->spokenText();
    int changesOfText = 0;
    constexpr int kTicks = 334;  // 10.02 s
    for (int tick = 0; tick < kTicks; ++tick) {
        device->advance(44100 * 30 / 1000);
        form->Timer1Timer();
        if (bar->spokenText() != lastTold) {
            lastTold = bar->spokenText();
            ++changesOfText;
        }
    }
    const int told = bar->announcements() - before;
    EXPECT_GE(told, 9);
    EXPECT_LE(told, 10);
    EXPECT_LE(told, changesOfText);
    EXPECT_EQ(bar->spokenText(), "11 seconds of 10 minutes");

    // Each move of the user's at once, though less than a second of audio has played since the last: a
    // key, a click on an arrow, a value an assistive tool sets.
    QAccessibleValueInterface* value = QAccessible::queryAccessibleInterface(bar)->valueInterface();
    ASSERT_NE(value, nullptr);
    const std::pair<std::function<void()>, const char*> moves[] = {
        {[] { key(Qt::Key_PageDown); }, "41 seconds of 10 minutes"},
        {[&] { QTest::mouseClick(bar, Qt::LeftButton, {}, barPart(QStyle::SC_ScrollBarAddLine)); },
         "46 seconds of 10 minutes"},
        {[&] { value->setCurrentValue(90.0); }, "1 minute 30 seconds of 10 minutes"},
    };
    for (const auto& [move, spoken] : moves) {
        SCOPED_TRACE(spoken);
        device->advance(44100 * 30 / 1000);
        form->Timer1Timer();
        const int beforeMove = bar->announcements();
        move();
        EXPECT_EQ(bar->announcements(), beforeMove + 1);
        EXPECT_EQ(bar->spokenText(), spoken);
        // A tick right after it tells nothing new.
        device->advance(44100 * 30 / 1000);
        form->Timer1Timer();
        EXPECT_EQ(bar->announcements(), beforeMove + 1);
    }
}

// The thumb is one small size, however long the page step is against the track: 30 s on a 1 s track.
TEST_F(Input, TheBarsThumbIsSmallWhateverThePageStep) {
    showThreeTracks();
    doubleClickRow(0);
    ASSERT_EQ(state(), PlayState::Playing);
    const PositionBar* bar = form->ScrollBar1;
    ASSERT_GT(bar->pageStep(), bar->maximum());
    const int least = bar->style()->pixelMetric(QStyle::PM_ScrollBarSliderMin, nullptr, bar);
    EXPECT_EQ(bar->thumbRect().width(), least);
    EXPECT_LT(bar->thumbRect().width(), bar->width() / 4);
}

TEST_F(Input, DragAndReleaseSeeksTheTrackTheDragBeganOnOnly) {
    showThreeTracks();
    doubleClickRow(0);
    QScrollBar* bar = form->ScrollBar1;
    const QPoint thumb = barPart(QStyle::SC_ScrollBarSlider);
    const QPoint middle(bar->width() / 2, thumb.y());
    QTest::mousePress(bar, Qt::LeftButton, {}, thumb);
    QTest::mouseMove(bar, middle);
    const int held = bar->sliderPosition();
    ASSERT_GT(held, 1000);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, middle);
    EXPECT_EQ(nextSample(), firstSampleOf(0) + held / 2);

    // Past the end and held: the track ends, the next starts, and the release leaves it alone.
    const QPoint far(bar->width() - 1, thumb.y());
    QTest::mousePress(bar, Qt::LeftButton, {}, barPart(QStyle::SC_ScrollBarSlider));
    QTest::mouseMove(bar, far);
    device->advance(kFrames);
    form->Timer1Timer();
    ASSERT_EQ(form->itemIndex(), 1);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, far);
    EXPECT_EQ(nextSample(), firstSampleOf(1));
}

// ---------------------------------------------------------------------------------------------------------
// Text size and the window's size and place

TEST_F(Input, TextSizeButtonsStopAtTheirBounds) {
    showThreeTracks();
    int previous = form->ListBox1->fontMetrics().height();
    for (int press = 0; press < 20; ++press) {
        click(form->Button6);
        EXPECT_LE(form->ListBox1->fontMetrics().height(), previous);
        previous = form->ListBox1->fontMetrics().height();
    }
    EXPECT_EQ(form->fontSizes().listBox, kSmallestTextPoints);
    for (int press = 0; press < 300; ++press) click(form->Button5);
    EXPECT_GT(form->fontSizes().listBox, kSmallestTextPoints);
    EXPECT_LE(form->ListBox1->fontMetrics().height(), form->ListBox1->viewport()->height());
}

TEST_F(Input, AWindowSmallerThanItsControlsScrollsToEveryOne) {
    showThreeTracks();
    for (int step = 0; step < 2; ++step) {  // the layout follows one size change behind
        form->resize(400, 300);
        ASSERT_TRUE(runLoopUntil([&] { return form->size() == QSize(400, 300); }))
            << form->size().width() << "x" << form->size().height();
    }
    QScrollBar* across = form->clientArea()->horizontalScrollBar();
    QScrollBar* down = form->clientArea()->verticalScrollBar();
    // A bar shows where the controls reach beyond the window: across here, since the lists shorten to
    // the window's height.
    const QWidget* content = form->clientArea()->widget();
    const QWidget* viewport = form->clientArea()->viewport();
    ASSERT_TRUE(runLoopUntil([&] {
        return (across->isVisible() || down->isVisible()) &&
               across->isVisible() == (content->width() > viewport->width()) &&
               down->isVisible() == (content->height() > viewport->height());
    })) << "content "
        << content->width() << "x" << content->height() << ", viewport " << viewport->width() << "x"
        << viewport->height();
    across->setValue(across->maximum());
    down->setValue(down->maximum());
    for (QWidget* control : {static_cast<QWidget*>(form->Button6), static_cast<QWidget*>(form->Edit1)}) {
        const QRect shown(control->mapTo(form.get(), QPoint(0, 0)), control->size());
        EXPECT_TRUE(form->clientArea()->viewport()->geometry().contains(shown.center()))
            << control->metaObject()->className();
    }
    const int before = form->fontSizes().listBox;
    const QPoint minus = form->Button6->mapTo(form.get(), form->Button6->rect().center());
    ASSERT_EQ(form->childAt(minus), form->Button6);
    click(form->childAt(minus));
    EXPECT_EQ(form->fontSizes().listBox, before - 1);
}

TEST(PlaceOnScreen, MovesTheDesignPlaceOnlyAsFarAsNeeded) {
    const QRect design(696, 188, 739, 576);
    struct Case {
        QRect available;
        QPoint topLeft;
    };
    const Case cases[] = {
        {QRect(0, 0, 1920, 1080), QPoint(696, 188)},      // fits: unchanged
        {QRect(0, 0, 1280, 1024), QPoint(541, 188)},      // in from the right by 155 px
        {QRect(0, 0, 1280, 700), QPoint(541, 124)},       // and up
        {QRect(0, 32, 640, 480), QPoint(0, 32)},          // larger than the screen: its corner on it
        {QRect(1920, 0, 1280, 1024), QPoint(1920, 188)},  // a second screen to the right
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeOnScreen(design, c.available).topLeft(), c.topLeft) << c.available.width();
}

TEST_F(Input, TheWindowOpensWhollyOnTheScreen) {
    startShown();
    const QRect screen = form->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(form->frameGeometry())) << screen.width() << "x" << screen.height();
    EXPECT_EQ(form->frameGeometry().size(), QSize(739, 576));
}

}  // namespace
}  // namespace quillfen::testing
