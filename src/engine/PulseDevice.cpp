#include "engine/PulseDevice.h"

#include <utility>

#include "engine/PulseOutput.h"

namespace quillfen::engine {

namespace {

// Bounds on the caller's waits: Init may meet a server that is still starting; a ChannelPlay that
// reconnects meets one that answers within milliseconds, or a loaded one that takes longer (as a stream's
// start does, PulseOutput.cpp), or one that is gone.
constexpr pa_usec_t kInitTimeout = 3 * PA_USEC_PER_SEC;
constexpr pa_usec_t kReconnectTimeout = 3 * PA_USEC_PER_SEC;

}  // namespace

bool PulseDevice::open() {
    if (!loop_) {
        LoopPtr loop(pa_threaded_mainloop_new());
        if (!loop) return false;
        if (pa_threaded_mainloop_start(loop.get()) < 0) {
            pa_threaded_mainloop_free(loop.release());  // never started: nothing to stop
            return false;
        }
        loop_ = std::move(loop);
        lock_.loop_ = loop_.get();
    }
    return connect(kInitTimeout);
}

bool PulseDevice::ensureConnected() {
    if (!loop_) return false;
    lock_.lock();
    bool ready = readyContextLocked() != nullptr;
    lock_.unlock();
    return ready || connect(kReconnectTimeout);
}

void PulseDevice::close() {
    if (!loop_) return;
    {
        MainLoopGuard guard(lock_);
        context_.reset();
    }
    lock_.loop_ = nullptr;
    loop_.reset();  // stops the loop's thread: without the lock
}

std::shared_ptr<Output> PulseDevice::createOutput(AudioFormat format, OutputSource& source) {
    return createPulseOutput(*this, format, source);
}

pa_context* PulseDevice::readyContextLocked() const {
    return context_ && pa_context_get_state(context_.get()) == PA_CONTEXT_READY ? context_.get() : nullptr;
}

bool PulseDevice::waitLocked(const std::function<bool()>& done, pa_usec_t timeout) {
    struct Deadline {
        pa_threaded_mainloop* loop;
        bool expired;
    } deadline{loop_.get(), false};
    const TimeEventPtr event = timer(
        pa_rtclock_now() + timeout,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
            auto* d = static_cast<Deadline*>(data);
            d->expired = true;
            pa_threaded_mainloop_signal(d->loop, 0);
        },
        &deadline);
    while (event && !done() && !deadline.expired) pa_threaded_mainloop_wait(loop_.get());
    return done();
}

TimeEventPtr PulseDevice::timer(pa_usec_t when, pa_time_event_cb_t callback, void* data) {
    if (!context_) return TimeEventPtr(nullptr, TimeEventFree{api()});
    return TimeEventPtr(pa_context_rttime_new(context_.get(), when, callback, data), TimeEventFree{api()});
}

void PulseDevice::restart(pa_time_event* event, pa_usec_t when) {
    if (context_) pa_context_rttime_restart(context_.get(), event, when);
}

bool PulseDevice::connect(pa_usec_t timeout) {
    MainLoopGuard guard(lock_);
    context_.reset(pa_context_new(api(), "quillfen"));
    if (!context_) return false;
    // The context goes (ContextFree clears this callback) before the device.
    pa_context_set_state_callback(
        context_.get(), [](pa_context*, void* self) { static_cast<PulseDevice*>(self)->wake(); }, this);
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        waitLocked(
            [this]() REQUIRES(lock_) {
                pa_context_state_t state = pa_context_get_state(context_.get());
                return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
            },
            timeout);
    }
    if (readyContextLocked() != nullptr) return true;
    context_.reset();
    return false;
}

std::shared_ptr<OutputDevice> createPulseDevice() { return std::make_shared<PulseDevice>(); }

}  // namespace quillfen::engine
