#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

namespace quillfen::platform::test {

// Runs `inspect` on the modal dialog that `open` shows, from inside its nested event loop. `inspect` is
// expected to close it; a dialog still open after half a minute is closed so a failing test ends.
// Returns whether a modal dialog appeared at all.
inline bool withModalDialog(const std::function<void()>& open, const std::function<void(QDialog&)>& inspect) {
    bool seen = false;
    QElapsedTimer since;
    since.start();
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        if (!seen) {
            seen = true;
            inspect(*dialog);
        } else if (since.elapsed() > 30000) {
            dialog->reject();
        }
    });
    poll.start();
    open();
    return seen;
}

}  // namespace quillfen::platform::test
