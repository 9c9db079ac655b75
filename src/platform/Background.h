#pragma once

#include <QMetaObject>
#include <QObject>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/ThreadSafety.h"

namespace quillfen::platform {

namespace detail {

// Where a worker's answer goes: the receiver while it lives. The receiver's destroyed() clears it under
// the same lock the worker posts under, so an answer is either posted while the receiver still exists
// (and dropped with its posted events if it goes before the answer runs) or not posted at all.
struct AnswerBox {
    explicit AnswerBox(QObject* to) : receiver(to) {}
    Mutex lock;
    QObject* receiver GUARDED_BY(lock) = nullptr;
    QMetaObject::Connection watch;  // the receiver's destroyed(); the receiver's thread only
    // A repeating worker's: asked to run once more, told to end.
    Condition wake;
    bool asked GUARDED_BY(lock) = false;
    bool quit GUARDED_BY(lock) = false;
};

// Makes `box` forget its receiver when the receiver goes.
inline void watchReceiver(const std::shared_ptr<AnswerBox>& box, QObject* receiver) {
    box->watch = QObject::connect(receiver, &QObject::destroyed, [box] {
        const MutexLock guard(box->lock);
        box->receiver = nullptr;
    });
}

}  // namespace detail

// Runs `work` on a thread of its own and forgets the thread: a call that never returns (a file system that
// hangs) holds only that thread, and nothing waits for it, not the window and not the program's exit.
// `done(result)` runs later on `receiver`'s thread, unless the receiver is gone by then. `work` owns what
// it uses (captured by value): it may finish after the receiver and everything it knew are gone.
template <typename Work, typename Done>
void runInBackground(QObject* receiver, Work work, Done done) {
    auto box = std::make_shared<detail::AnswerBox>(receiver);
    detail::watchReceiver(box, receiver);
    std::thread([box, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        const MutexLock guard(box->lock);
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

// One thread of its own that runs `work` again each time it is asked, one call at a time: asks made
// while a call is under way make one more call after it. Each result reaches `done(result)` on
// `receiver`'s thread, unless the receiver or this object is gone by then (a result already posted when
// this object goes still arrives). As with runInBackground, a call that never returns holds only this
// thread, and nothing waits for it; the thread ends once this object is gone and its call has returned.
// Owned on the receiver's thread; ask() never waits for a call.
class RepeatingWorker {
  public:
    template <typename Work, typename Done>
    RepeatingWorker(QObject* receiver, Work work, Done done)
        : box_(std::make_shared<detail::AnswerBox>(receiver)) {
        detail::watchReceiver(box_, receiver);
        std::thread([box = box_, work = std::move(work), done = std::move(done)]() mutable {
            for (;;) {
                {
                    MutexLock guard(box->lock);
                    while (!box->asked && !box->quit) box->wake.wait(guard);
                    if (box->quit) return;
                    box->asked = false;
                }
                auto result = work();
                const MutexLock guard(box->lock);
                if (box->quit || box->receiver == nullptr) return;
                QMetaObject::invokeMethod(
                    box->receiver, [done, result = std::move(result)]() mutable { done(std::move(result)); },
                    Qt::QueuedConnection);
            }
        }).detach();
    }
    ~RepeatingWorker() {
        {
            const MutexLock guard(box_->lock);
            box_->quit = true;
        }
        box_->wake.notify_all();
        QObject::disconnect(box_->watch);
    }
    RepeatingWorker(const RepeatingWorker&) = delete;
    RepeatingWorker& operator=(const RepeatingWorker&) = delete;

    // Runs `work` once more, after the call under way if there is one.
    void ask() {
        {
            const MutexLock guard(box_->lock);
            box_->asked = true;
        }
        box_->wake.notify_all();
    }

  private:
    std::shared_ptr<detail::AnswerBox> box_;
};

}  // namespace quillfen::platform
