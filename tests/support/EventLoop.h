#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace quillfen::testing {

// How long a wait may take before the test calls it a hang: long enough for any loaded machine.
constexpr int kHangMs = 30'000;

// Runs the event loop until `done`, or until `ms` passed (a hang); true when done.
template <typename Done>
bool runLoopUntil(Done done, int ms = kHangMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace quillfen::testing
