#pragma once

#include <QMetaObject>
#include <QObject>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace quillfen::platform {

namespace detail {

// Where a worker's answer goes: the receiver while it lives. The receiver's destroyed() clears it under
// the same lock the worker posts under, so an answer is either posted while the receiver still exists
// (and dropped with its posted events if it goes before the answer runs) or not posted at all.
struct AnswerBox {
    std::mutex lock;
    QObject* receiver = nullptr;
    QMetaObject::Connection watch;  // the receiver's destroyed(); the receiver's thread only
};

}  // namespace detail

// Runs `work` on a thread of its own and forgets the thread: a call that never returns (a file system that
// hangs) holds only that thread, and nothing waits for it, not the window and not the program's exit.
// `done(result)` runs later on `receiver`'s thread, unless the receiver is gone by then. `work` owns what
// it uses (captured by value): it may finish after the receiver and everything it knew are gone.
template <typename Work, typename Done>
void runInBackground(QObject* receiver, Work work, Done done) {
    auto box = std::make_shared<detail::AnswerBox>();
    box->receiver = receiver;
    box->watch = QObject::connect(receiver, &QObject::destroyed, [box] {
        const std::scoped_lock guard(box->lock);
        box->receiver = nullptr;
    });
    std::thread([box, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        const std::scoped_lock guard(box->lock);
        if (box->receiver == nullptr) return;
        QMetaObject::invokeMethod(
            box->receiver,
            [box, done = std::move(done), result = std::move(result)]() mutable {
                QObject::disconnect(box->watch);  // answered: a receiver living on need not keep it
                done(std::move(result));
            },
            Qt::QueuedConnection);
    }).detach();
}

}  // namespace quillfen::platform
