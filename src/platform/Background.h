#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <deque>
#include <memory>
#include <thread>
#include <utility>

#include "platform/ThreadSafety.h"

namespace quillfen::platform {

// The event that wakes a receiver's thread, posted from another. It is made on the receiver's thread and
// kept until a post: an event made by the poster would be memory that thread wrote, read on the
// receiver's thread before any lock can be taken there (an application's event filter reads its type
// first), and Qt's event queue locks out of ThreadSanitizer's sight.
class WakeUp {
  public:
    // The receiver's thread: makes the next event, unless one is waiting.
    void arm() {
        if (!spare_) spare_ = std::make_unique<QEvent>(QEvent::User);
    }
    // Posts the waiting event to `to`, which then owns it; nothing while the last one posted is on its way
    // (until arm()).
    void post(QObject* to) {
        if (spare_) QCoreApplication::postEvent(to, spare_.release());
    }

  private:
    std::unique_ptr<QEvent> spare_;
};

template <typename Value>
class MailboxWaker;

// Values handed from other threads to a receiver's thread, each delivered there while the receiver lives.
// Qt's event queue locks out of ThreadSanitizer's sight, so a posted call's functor, made on the worker
// and read on the receiver's thread, looks raced. Here the value travels under this box's lock and only a
// WakeUp goes through Qt's queue; the receiving end takes the same lock before it reads the value, and
// the order is one ThreadSanitizer sees.
template <typename Value>
class Mailbox {
  public:
    // Any thread. False, with `value` untouched (to be let go by the caller's thread, never the
    // receiver's), when the receiver is gone or the box is closed.
    bool post(Value&& value) EXCLUDES(mutex_) {
        const MutexLock lock(mutex_);
        if (waker_ == nullptr) return false;
        values_.push_back(std::move(value));
        wakeUp_.post(waker_);  // one event for every value queued before it is taken
        return true;
    }

  private:
    friend class MailboxWaker<Value>;
    Mutex mutex_;
    QObject* waker_ GUARDED_BY(mutex_) = nullptr;
    std::deque<Value> values_ GUARDED_BY(mutex_);
    WakeUp wakeUp_ GUARDED_BY(mutex_);
};

// The receiving end of a mailbox, whatever it carries.
class MailboxEnd : public QObject {
  public:
    using QObject::QObject;
    // The receiver's thread: no more posts; a value already posted is still delivered.
    virtual void close() = 0;
};

// The receiving end of a Mailbox: a child of the receiver, so it goes with it, and the box refuses
// every post from then on.
template <typename Value>
class MailboxWaker : public MailboxEnd {
  public:
    MailboxWaker(QObject* receiver, std::shared_ptr<Mailbox<Value>> box)
        : MailboxEnd(receiver), box_(std::move(box)) {
        const MutexLock lock(box_->mutex_);
        box_->waker_ = this;
        box_->wakeUp_.arm();
    }
    ~MailboxWaker() override { close(); }
    MailboxWaker(const MailboxWaker&) = delete;
    MailboxWaker& operator=(const MailboxWaker&) = delete;

    void close() override {
        const MutexLock lock(box_->mutex_);
        box_->waker_ = nullptr;
    }

    bool event(QEvent* e) override {
        // The WakeUp was made on this thread, so its type can be read before the lock.
        if (e->type() != QEvent::User) return QObject::event(e);
        std::deque<Value> values;
        {
            const MutexLock lock(box_->mutex_);
            values.swap(box_->values_);
            box_->wakeUp_.arm();
        }
        for (Value& value : values) deliver(std::move(value));
        return true;
    }

  protected:
    virtual void deliver(Value&& value) = 0;

  private:
    const std::shared_ptr<Mailbox<Value>> box_;
};

namespace detail {

template <typename Value, typename Deliver>
class DeliveringWaker final : public MailboxWaker<Value> {
  public:
    DeliveringWaker(QObject* receiver, std::shared_ptr<Mailbox<Value>> box, Deliver deliver, bool once)
        : MailboxWaker<Value>(receiver, std::move(box)), deliver_(std::move(deliver)), once_(once) {}

  private:
    void deliver(Value&& value) override {
        // Before the call, which may end what owns the receiver; the deletion waits for the event loop.
        if (once_) this->deleteLater();
        deliver_(std::move(value));
    }
    Deliver deliver_;
    const bool once_;
};

}  // namespace detail

// Opens a mailbox to `receiver`, whose values reach `deliver(value)` on the receiver's thread. Called on
// that thread. The waker returned is the receiver's child; close() or deleting it refuses later posts.
// With `once`, the waker goes by itself after its first value.
template <typename Value, typename Deliver>
std::pair<std::shared_ptr<Mailbox<Value>>, MailboxWaker<Value>*> openMailbox(QObject* receiver,
                                                                             Deliver deliver,
                                                                             bool once = false) {
    Q_ASSERT(receiver->thread() == QThread::currentThread());
    auto box = std::make_shared<Mailbox<Value>>();
    // Owned by the receiver, as Qt's children are.
    auto* waker = new detail::DeliveringWaker<Value, Deliver>(receiver, box, std::move(deliver), once);
    return {std::move(box), waker};
}

// Runs `work` on a thread of its own and forgets the thread: a call that never returns (a file system that
// hangs) holds only that thread, and nothing waits for it, not the window and not the program's exit.
// `done(result)` runs later on `receiver`'s thread, unless the receiver is gone by then. `work` owns what
// it uses (captured by value): it may finish after the receiver and everything it knew are gone. Called on
// the receiver's thread.
template <typename Work, typename Done>
void runInBackground(QObject* receiver, Work work, Done done) {
    using Result = decltype(work());
    auto box = openMailbox<Result>(receiver, std::move(done), true).first;
    std::thread([box = std::move(box), work = std::move(work)]() mutable {
        auto result = work();
        box->post(std::move(result));  // refused once the receiver is gone: let go here, off its thread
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
    RepeatingWorker(QObject* receiver, Work work, Done done) : control_(std::make_shared<Control>()) {
        using Result = decltype(work());
        auto [box, waker] = openMailbox<Result>(receiver, std::move(done));
        waker_ = waker;
        std::thread([control = control_, box = std::move(box), work = std::move(work)]() mutable {
            for (;;) {
                {
                    MutexLock lock(control->mutex);
                    while (!control->asked && !control->quit) control->wake.wait(lock);
                    if (control->quit) return;
                    control->asked = false;
                }
                auto result = work();
                if (!box->post(std::move(result))) return;
            }
        }).detach();
    }
    ~RepeatingWorker() {
        {
            const MutexLock lock(control_->mutex);
            control_->quit = true;
        }
        control_->wake.notify_all();
        if (waker_ != nullptr) {
            waker_->close();
            waker_->deleteLater();  // after what was posted before, which Qt delivers first
        }
    }
    RepeatingWorker(const RepeatingWorker&) = delete;
    RepeatingWorker& operator=(const RepeatingWorker&) = delete;

    // Runs `work` once more, after the call under way if there is one.
    void ask() {
        {
            const MutexLock lock(control_->mutex);
            control_->asked = true;
        }
        control_->wake.notify_all();
    }

  private:
    struct Control {
        Mutex mutex;
        Condition wake;
        bool asked GUARDED_BY(mutex) = false;
        bool quit GUARDED_BY(mutex) = false;
    };
    const std::shared_ptr<Control> control_;
    QPointer<MailboxEnd> waker_;  // gone with the receiver, if that goes first
};

}  // namespace quillfen::platform
