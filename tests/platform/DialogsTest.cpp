/*
 * Checks the text helpers behind the dialogs against tables of inputs, then opens real Qt dialogs
 * and inspects them while they are up. The helper tests call one function per row and need no
 * window. The dialog tests hand withModalDialog two callbacks: one makes the call that opens the
 * dialog, the other examines the dialog and closes it with accept() or a key. Values checked
 * inside the second callback reach the test body through its result or a captured flag.
 */
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <functional>
#include <string>

#include "ModalProbe.h"
#include "platform/Dialogs.h"
#include "platform/PathText.h"

namespace quillfen::platform {
namespace {

using test::withModalDialog;

// The title comes from the last path component, cut at its first dot, with the first character
// kept as it is and the rest lower-cased. So "/usr/local/bin/QuillFen.bin.old" gives
// "QuillFen.bin.old", then "QuillFen", then "Quillfen". A name that starts with a dot has nothing
// before it and gives an empty title.
TEST(ApplicationTitle, NameUpToFirstDotLowerCasedAfterFirstCharacter) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"Quillfen.exe", "Quillfen"},
        {"QUILLFEN", "Quillfen"},
        {"quillfen", "quillfen"},
        {"/usr/local/bin/QuillFen.bin.old", "Quillfen"},
        {"./build.dir/quillfen", "quillfen"},  // a dot in a folder name does not count
        {".hidden", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(applicationTitle(c.path), QString(c.title)) << c.path;
}

// The last character decides: a period (0x2E) is added when its code is greater than that. 'd'
// (0x64) and Cyrillic letters (from U+0400) qualify, while ')' and '-' do not, nor does a period
// itself, so none is doubled. Empty text has no last character and stays empty.
TEST(WithPeriod, AppendsOnlyAfterCharactersThatSortAfterThePeriod) {
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {"Permission denied", "Permission denied."},
        {"x.", "x."},
        {"x)", "x)"},   // ')' is 0x29, before the period
        {"x-", "x-"},   // '-' is 0x2D, just before it
        {"x/", "x/."},  // '/' is 0x2F, just after it
        {"error 5", "error 5."},
        {"", ""},
        {QString::fromUtf8("Ошибка"), QString::fromUtf8("Ошибка.")},
    };
    for (const auto& c : cases) EXPECT_EQ(withPeriod(c.text), c.shown) << c.text.toStdString();
}

// Control characters show as their symbols; other text, and bytes that are no UTF-8, as before.
TEST(DisplayPath, ShowsControlCharactersAsTheirSymbols) {
    // The symbol for a control byte is U+2400 plus its code, so the newline 0x0A becomes U+240A
    // and 0x1F becomes U+241F. 0x7F breaks that pattern and maps to U+2421. The invalid byte 0xFF
    // becomes the replacement character U+FFFD.
    const struct {
        std::string bytes;
        QString shown;
    } cases[] = {
        {"/music/a.mp3", "/music/a.mp3"},
        {"/music/new\nline.mp3", QString::fromUtf8("/music/new\u240aline.mp3")},
        {"tab\there", QString::fromUtf8("tab\u2409here")},
        {std::string("\x01\x1f\x7f", 3), QString::fromUtf8("\u2401\u241f\u2421")},
        {"\xff.wav", QString::fromUtf8("\ufffd.wav")},
        {"Музыка", QString::fromUtf8("Музыка")},
    };
    for (const auto& c : cases) EXPECT_EQ(displayPath(c.bytes), c.shown) << c.bytes;
}

// The application name is set before every test in the fixture, because the message and error box
// tests expect it as the window title.
class QtDialogsTest : public ::testing::Test {
  protected:
    void SetUp() override { QApplication::setApplicationName("Quillfen"); }
    std::unique_ptr<Dialogs> dialogs_ = createQtDialogs();
};

TEST_F(QtDialogsTest, MessageHasTitleNoIconOneDefaultOkAndWrapsAtHalfTheScreen) {
    // The sentence is 33 characters with its trailing space, so 60 copies make 1980 characters,
    // enough to need more than three lines at half the screen's width.
    const QString text = QString("A long message that has to wrap. ").repeated(60);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const bool seen =
        withModalDialog([&] { dialogs_->message(text); },
                        [&](QDialog& box) {
                            EXPECT_EQ(box.windowTitle(), "Quillfen");
                            EXPECT_TRUE(box.findChildren<QMessageBox*>().isEmpty());
                            const auto buttons = box.findChildren<QPushButton*>();
                            // Any other count ends the lambda here, before buttons[0] is read.
                            ASSERT_EQ(buttons.size(), 1);
                            EXPECT_EQ(buttons[0]->text(), "OK");
                            EXPECT_TRUE(buttons[0]->isDefault());
                            const auto labels = box.findChildren<QLabel*>();
                            ASSERT_EQ(labels.size(), 1);  // the text, no icon label
                            EXPECT_EQ(labels[0]->text(), text);
                            EXPECT_TRUE(labels[0]->wordWrap());
                            // The label takes exactly half of the available width, in whole
                            // pixels: a 1920 pixel wide area gives 960.
                            EXPECT_EQ(labels[0]->width(), screen.width() / 2);
                            EXPECT_GT(labels[0]->height(), 3 * labels[0]->fontMetrics().height());
                            // The frame is included when centring on the screen. Two pixels of
                            // slack absorb the rounding of halves and of odd sizes.
                            EXPECT_LE(std::abs(box.frameGeometry().center().x() - screen.center().x()), 2);
                            EXPECT_LE(std::abs(box.frameGeometry().center().y() - screen.center().y()), 2);
                            box.accept();
                        });
    EXPECT_TRUE(seen);
}

// With a main window, messages and error boxes are its children: modal to it and centred on it.
TEST_F(QtDialogsTest, MessagesAndErrorBoxesAreModalToTheMainWindowAndCentredOnIt) {
    QWidget window;
    // The rectangle is set off towards the top left, with its centre at about (309, 279), so that
    // on an ordinary screen a dialog centred on the screen instead of the window would miss the
    // two pixel tolerance.
    window.setGeometry(60, 80, 500, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    dialogs_->setOwner(&window);
    // Both kinds of dialog go through the same checks, since message() and errorBox() build
    // different widgets but must treat the owner alike.
    const std::function<void()> opens[] = {[&] { dialogs_->message("Short"); },
                                           [&] { dialogs_->errorBox("Permission denied"); }};
    for (const auto& open : opens) {
        const bool seen = withModalDialog(open, [&](QDialog& box) {
            EXPECT_EQ(box.parentWidget(), &window);
            EXPECT_TRUE(box.isModal());
            // Unlike the screen check, this compares the two content rectangles without their
            // frames.
            EXPECT_LE(std::abs(box.geometry().center().x() - window.geometry().center().x()), 2);
            EXPECT_LE(std::abs(box.geometry().center().y() - window.geometry().center().y()), 2);
            box.accept();
        });
        EXPECT_TRUE(seen);
    }
}

TEST_F(QtDialogsTest, MessageClosesWithEnterAndWithEscape) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        bool closed = false;
        withModalDialog([&] { dialogs_->message("Short"); },
                        [&](QDialog& box) {
                            QTest::keyClick(&box, key);
                            // Visibility is read straight after the key press, still inside the
                            // callback. A key that does nothing leaves the flag false and fails
                            // the check below.
                            closed = !box.isVisible();
                        });
        EXPECT_TRUE(closed) << key;
    }
}

TEST_F(QtDialogsTest, ShortMessageIsNotStretchedToTheWrapWidth) {
    withModalDialog([&] { dialogs_->message("Short"); },
                    [&](QDialog& box) {
                        const auto labels = box.findChildren<QLabel*>();
                        ASSERT_EQ(labels.size(), 1);
                        // Half the screen is a limit for wrapping and not a fixed width: a
                        // one-word label stays narrower, and its height is exactly one line of its
                        // font.
                        EXPECT_LT(labels[0]->width(),
                                  QGuiApplication::primaryScreen()->availableGeometry().width() / 2);
                        EXPECT_EQ(labels[0]->height(), labels[0]->fontMetrics().height());
                        box.accept();
                    });
}

TEST_F(QtDialogsTest, ErrorBoxHasTitleCriticalIconOneOkAndThePeriod) {
    withModalDialog([&] { dialogs_->errorBox("Permission denied"); },
                    [&](QDialog& dialog) {
                        // The cast gives null when the dialog is not a QMessageBox, and the
                        // assertion then stops before the pointer is used. message() shows a plain
                        // dialog without an icon, so it has no such cast.
                        auto* box = qobject_cast<QMessageBox*>(&dialog);
                        ASSERT_NE(box, nullptr);
                        EXPECT_EQ(box->windowTitle(), "Quillfen");
                        EXPECT_EQ(box->icon(), QMessageBox::Critical);
                        // The input ends in 'd', which sorts after the period, so one is appended,
                        // as in the table for withPeriod.
                        EXPECT_EQ(box->text(), "Permission denied.");
                        EXPECT_EQ(box->buttons().size(), 1);
                        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
                        box->accept();
                    });
}

TEST_F(QtDialogsTest, FatalHasNoOwnerNoCaptionOfItsOwnAndCriticalIcon) {
    withModalDialog([&] { dialogs_->fatal("Cannot start"); },
                    [&](QDialog& dialog) {
                        auto* box = qobject_cast<QMessageBox*>(&dialog);
                        ASSERT_NE(box, nullptr);
                        EXPECT_EQ(box->parentWidget(), nullptr);
                        // The title stays empty although the fixture has set an application name,
                        // which sets this box apart from the other two kinds.
                        EXPECT_TRUE(box->windowTitle().isEmpty());
                        EXPECT_EQ(box->icon(), QMessageBox::Critical);
                        EXPECT_EQ(box->text(), "Cannot start");  // no period added
                        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
                        box->accept();
                    });
}

}  // namespace
}  // namespace quillfen::platform
