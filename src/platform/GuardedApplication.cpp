#include "platform/GuardedApplication.h"

#include <exception>

#include "platform/Dialogs.h"

namespace quillfen::platform {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void GuardedApplication::setDialogs(Dialogs* dialogs) { dialogs_ = dialogs; }

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    QString text;
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        text = QStringLiteral("Unexpected error");
    }
    // Shown after the handler has unwound, so the box's own events run outside the failed dispatch.
    if (dialogs_) {
        dialogs_->errorBox(text);
    } else {
        createQtDialogs()->errorBox(text);
    }
    return false;
}

}  // namespace quillfen::platform
