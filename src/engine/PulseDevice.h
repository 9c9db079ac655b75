#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>

#include "engine/Output.h"
#include "platform/ThreadSafety.h"

namespace quillfen::engine {

// Owners of the libpulse objects. Each is freed with the main loop lock held, except the loop itself.
struct LoopFree {
    void operator()(pa_threaded_mainloop* loop) const {
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};
// Disconnecting the context ends every stream and cancels every operation at once, on this thread.
struct ContextFree {
    void operator()(pa_context* context) const {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
// Disconnecting a stream does not cancel its pending operations: it only sends the request, and libpulse
// cancels them when the server's answer makes the stream terminated, later, on the main loop's thread. A
// reply already on its way is dispatched before that. Whoever gave an operation a callback with a pointer
// therefore keeps the operation (OperationPtr) and cancels it before the pointer goes; the callbacks set
// on the stream are cleared here.
struct StreamFree {
    void operator()(pa_stream* stream) const {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};
// Cancelling makes sure the operation's callback is not called any more.
struct OperationFree {
    void operator()(pa_operation* operation) const {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
};
struct TimeEventFree {
    pa_mainloop_api* api = nullptr;
    void operator()(pa_time_event* event) const { api->time_free(event); }
};
using LoopPtr = std::unique_ptr<pa_threaded_mainloop, LoopFree>;
using ContextPtr = std::unique_ptr<pa_context, ContextFree>;
using StreamPtr = std::unique_ptr<pa_stream, StreamFree>;
using OperationPtr = std::unique_ptr<pa_operation, OperationFree>;
using TimeEventPtr = std::unique_ptr<pa_time_event, TimeEventFree>;

// An operation whose outcome nobody waits for: the server carries it out all the same. Only for one
// without a callback: one with a callback is kept in an OperationPtr by the object it points to.
inline void forget(pa_operation* operation) {
    if (operation != nullptr) pa_operation_unref(operation);
}

// The threaded main loop's lock. libpulse runs every callback on the loop's thread with it held.
class CAPABILITY("main loop lock") MainLoopLock {
  public:
    // Before Init (or after Free) there is no main loop and no other thread to lock against.
    void lock() ACQUIRE() {
        if (loop_ != nullptr) pa_threaded_mainloop_lock(loop_);
    }
    void unlock() RELEASE() {
        if (loop_ != nullptr) pa_threaded_mainloop_unlock(loop_);
    }
    // Inside a libpulse callback: the loop's thread holds the lock.
    void heldByCallback() const ASSERT_CAPABILITY(this) {}

  private:
    friend class PulseDevice;
    pa_threaded_mainloop* loop_ = nullptr;  // set and cleared while no other thread uses the device
};

using MainLoopGuard = ScopedLock<MainLoopLock>;

// The connection to the server: the threaded main loop and the context. Every method that touches them
// takes the main loop lock, or says it needs it held.
class PulseDevice : public OutputDevice {
  public:
    ~PulseDevice() override { close(); }

    bool open() override;
    bool ensureConnected() override;
    void close() override;
    std::shared_ptr<Output> createOutput(AudioFormat format, OutputSource& source) override;

    // The lock of this device's main loop, for every field of the device and of its outputs.
    MainLoopLock& loopLock() const RETURN_CAPABILITY(lock_) { return lock_; }

    // The context when it is ready, else null.
    pa_context* readyContextLocked() const REQUIRES(lock_);

    // Waits on the main loop until `done` or `timeout` passed (monotonic clock); every state callback wakes
    // it, so a failed or terminated context or stream ends the wait too. A context present; never on the
    // main loop's thread.
    bool waitLocked(const std::function<bool()>& done, pa_usec_t timeout) REQUIRES(lock_);

    // A one-shot timer on the main loop at `when` (pa_rtclock_now's clock); null without a context.
    TimeEventPtr timer(pa_usec_t when, pa_time_event_cb_t callback, void* data) REQUIRES(lock_);
    // Sets an existing timer of timer() to `when` again.
    void restart(pa_time_event* event, pa_usec_t when) REQUIRES(lock_);

    // Wakes a wait of waitLocked.
    void wake() { pa_threaded_mainloop_signal(loop_.get(), 0); }

  private:
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_.get()); }
    bool connect(pa_usec_t timeout);

    LoopPtr loop_;
    mutable MainLoopLock lock_;
    ContextPtr context_ GUARDED_BY(lock_);
};

// An output on `device` (PulseOutput.cpp).
std::shared_ptr<Output> createPulseOutput(PulseDevice& device, AudioFormat format, OutputSource& source);

}  // namespace quillfen::engine
