#include "platform/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace quillfen::platform {

namespace {

QString currentTitle() { return QGuiApplication::applicationDisplayName(); }

QScreen* screenOf(QWidget* owner) {
    if (owner) return owner->screen();
    if (QWidget* active = QApplication::activeWindow()) return active->screen();
    return QGuiApplication::primaryScreen();
}

// A plain box rather than QMessageBox: QMessageBox picks its own wrap width, the message must wrap at
// exactly half the screen's width.
class MessageDialog : public QDialog {
  public:
    MessageDialog(const QString& text, QWidget* owner) : QDialog(owner) {
        setWindowTitle(currentTitle());
        QScreen* screen = screenOf(owner);
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);

        auto* label = new QLabel(text, this);
        label->setObjectName("messageText");
        label->setWordWrap(true);
        label->setTextFormat(Qt::PlainText);
        const int wrapWidth = area.width() / 2;
        label->setMaximumWidth(wrapWidth);
        // A word-wrapped label would otherwise break short texts early; give it the width it needs up
        // to the wrap width.
        int textWidth = 0;
        for (const QString& line : text.split('\n'))
            textWidth = std::max(textWidth, label->fontMetrics().horizontalAdvance(line));
        label->setMinimumWidth(std::min(textWidth + 2 * label->margin() + 1, wrapWidth));

        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
        QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
        ok->setText("OK");
        ok->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

        auto* layout = new QVBoxLayout(this);
        layout->addWidget(label);
        layout->addWidget(buttons);
        layout->setSizeConstraint(QLayout::SetFixedSize);

        adjustSize();
        // Qt centres a dialog on its parent, or the window system places it by its transient parent; with
        // no main window it goes to the middle of the screen.
        if (!owner) move(area.center() - rect().center());
    }
};

class QtDialogs : public Dialogs {
  public:
    void setOwner(QWidget* window) override { owner_ = window; }

    void message(const QString& text) override {
        MessageDialog box(text, owner());
        box.exec();
    }

    void errorBox(const QString& text) override {
        QMessageBox box(QMessageBox::Critical, currentTitle(), withPeriod(text), QMessageBox::Ok, owner());
        box.exec();
    }

    // The caption is left empty, as the system's box has no caption of ours; the platform shows the
    // application name in its place.
    void fatal(const QString& text) override {
        QMessageBox box(QMessageBox::Critical, QString(), text, QMessageBox::Ok);
        box.exec();
    }

  private:
    QWidget* owner() const { return owner_ ? owner_.data() : QApplication::activeWindow(); }

    QPointer<QWidget> owner_;
};

}  // namespace

std::unique_ptr<Dialogs> createQtDialogs() { return std::make_unique<QtDialogs>(); }

QString applicationTitle(const QString& executablePath) {
    QString name = executablePath.mid(executablePath.lastIndexOf('/') + 1);
    const qsizetype dot = name.indexOf('.');
    if (dot >= 0) name.truncate(dot);
    return name.left(1) + name.mid(1).toLower();
}

QString withPeriod(const QString& text) {
    if (!text.isEmpty() && text.back() > QChar('.')) return text + '.';
    return text;
}

}  // namespace quillfen::platform
