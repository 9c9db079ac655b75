#include "engine/PulseOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/SegmentChain.h"

namespace quillfen::engine {

namespace {

// Bounds on the caller's waits: Init may meet a server that is still starting; a ChannelPlay that
// reconnects or waits for its stream meets one that answers within milliseconds or is gone.
constexpr pa_usec_t kInitTimeout = 3 * PA_USEC_PER_SEC;
constexpr pa_usec_t kReconnectTimeout = 1 * PA_USEC_PER_SEC;
constexpr pa_usec_t kStreamTimeout = 1 * PA_USEC_PER_SEC;
constexpr pa_usec_t kTargetLatency = 200 * PA_USEC_PER_MSEC;

// How often, at most, the end of a stream whose last frame was written is checked against the server's
// clock: close to the end a check costs one round trip, never a steady wake-up.
constexpr pa_usec_t kEndCheckMinimum = 1 * PA_USEC_PER_MSEC;

// Owners of the libpulse objects. Each is freed with the main loop lock held, except the loop itself.
struct LoopFree {
    void operator()(pa_threaded_mainloop* loop) const {
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};
struct ContextFree {
    void operator()(pa_context* context) const {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
// Disconnecting does not cancel the stream's pending operations: it only sends the request, and libpulse
// cancels them when the server's answer makes the stream terminated, later, on the main loop's thread. A
// reply already on its way is dispatched before that. Whoever gave an operation a callback with a pointer
// therefore keeps the operation (OperationPtr) and cancels it before the pointer goes.
struct StreamFree {
    void operator()(pa_stream* stream) const {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};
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
void forget(pa_operation* operation) {
    if (operation != nullptr) pa_operation_unref(operation);
}

// Owns the threaded main loop and the context. Every method that touches them takes the main loop lock;
// the callbacks run on the main loop's thread with it held.
class PulseDevice : public OutputDevice {
  public:
    ~PulseDevice() override { close(); }

    bool open() override {
        if (!loop_) {
            LoopPtr loop(pa_threaded_mainloop_new());
            if (!loop) return false;
            if (pa_threaded_mainloop_start(loop.get()) < 0) {
                pa_threaded_mainloop_free(loop.release());  // never started: nothing to stop
                return false;
            }
            loop_ = std::move(loop);
        }
        return connect(kInitTimeout);
    }

    bool ensureConnected() override {
        if (!loop_) return false;
        lock();
        bool ready = readyContextLocked() != nullptr;
        unlock();
        return ready || connect(kReconnectTimeout);
    }

    void close() override {
        if (!loop_) return;
        lock();
        context_.reset();
        unlock();
        loop_.reset();  // stops the loop's thread: without the lock
    }

    std::shared_ptr<Output> createOutput(AudioFormat format, OutputSource& source) override;

    // The context when it is ready, else null. Main loop lock held.
    pa_context* readyContextLocked() const {
        return context_ && pa_context_get_state(context_.get()) == PA_CONTEXT_READY ? context_.get()
                                                                                    : nullptr;
    }

    // Waits on the main loop until `done` or `timeout` passed (monotonic clock); every state callback wakes
    // it, so a failed or terminated context or stream ends the wait too. Main loop lock held, a context
    // present; never on the main loop's thread.
    bool waitLocked(const std::function<bool()>& done, pa_usec_t timeout) {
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

    // A one-shot timer on the main loop at `when` (pa_rtclock_now's clock); null without a context. Main
    // loop lock held.
    TimeEventPtr timer(pa_usec_t when, pa_time_event_cb_t callback, void* data) {
        if (!context_) return TimeEventPtr(nullptr, TimeEventFree{api()});
        return TimeEventPtr(pa_context_rttime_new(context_.get(), when, callback, data),
                            TimeEventFree{api()});
    }
    // Sets an existing timer of timer() to `when` again. Main loop lock held.
    void restart(pa_time_event* event, pa_usec_t when) {
        if (context_) pa_context_rttime_restart(context_.get(), event, when);
    }

    void wake() { pa_threaded_mainloop_signal(loop_.get(), 0); }
    // Before Init (or after Free) there is no main loop and no other thread to lock against.
    void lock() {
        if (loop_) pa_threaded_mainloop_lock(loop_.get());
    }
    void unlock() {
        if (loop_) pa_threaded_mainloop_unlock(loop_.get());
    }

  private:
    pa_mainloop_api* api() const { return pa_threaded_mainloop_get_api(loop_.get()); }

    bool connect(pa_usec_t timeout) {
        lock();
        context_.reset(pa_context_new(api(), "quillfen"));
        bool ok = false;
        if (context_) {
            pa_context_set_state_callback(
                context_.get(), [](pa_context*, void* self) { static_cast<PulseDevice*>(self)->wake(); },
                this);
            if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
                waitLocked(
                    [this] {
                        pa_context_state_t state = pa_context_get_state(context_.get());
                        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                    },
                    timeout);
                ok = readyContextLocked() != nullptr;
            }
        }
        if (!ok) context_.reset();
        unlock();
        return ok;
    }

    LoopPtr loop_;
    ContextPtr context_;  // main loop lock held
};

// One playback stream per segment: a seek or stop drops the pa_stream and the next start makes a fresh one,
// so the stream's own clock (its read index on the server) counts the segment's frames from 0.
//
// The end of a segment (everything written has been heard) is told by whichever comes first: the server's
// reply to the drain, or the stream's clock reaching the frames written, asked once when the end is due.
// PipeWire's PulseAudio service does not always answer the drain (never while a corked stream waits on
// the same sink), so the clock is what ends the segment there. What plays, what follows and when the segment
// ends are the SegmentChain's rules, the same as on the virtual device; this class does the server's part.
class PulseOutput : public Output, private SegmentDevice {
  public:
    PulseOutput(PulseDevice& device, AudioFormat format, OutputSource& source)
        : device_(device), format_(format), chain_(*this, format, source) {}

    ~PulseOutput() override {
        device_.lock();
        chain_.stop();
        device_.unlock();
    }

    bool start(std::uint64_t, bool wait) override {
        device_.lock();
        chain_.stop();
        bool ok = createStreamLocked();
        if (ok && wait) {
            device_.waitLocked(
                [this] {
                    pa_stream_state_t state = pa_stream_get_state(stream_.get());
                    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                },
                kStreamTimeout);
            ok = pa_stream_get_state(stream_.get()) == PA_STREAM_READY;
            if (!ok) chain_.stop();
        }
        if (!ok) chain_.fail();
        device_.unlock();
        return ok;
    }

    void pause() override {
        device_.lock();
        paused_ = true;
        applyCorkLocked();
        device_.unlock();
    }

    bool resume() override {
        device_.lock();
        bool ok = stream_ && !chain_.failed();
        if (ok) {
            paused_ = false;
            applyCorkLocked();
            writeLocked();
        }
        device_.unlock();
        return ok;
    }

    void release(const OutputSource& source) override {
        device_.lock();
        chain_.release(source);
        device_.unlock();
    }

    bool startAfter(Output& before) override {
        auto& leader = static_cast<PulseOutput&>(before);
        device_.lock();
        chain_.stop();
        const bool ok = leader.stream_ && leader.chain_.canLead() && createStreamLocked(true);
        if (ok) chain_.follow(leader.chain_);
        device_.unlock();
        return ok;
    }

    bool chain(OutputSource& next) override {
        device_.lock();
        const bool ok = stream_ && chain_.chain(next);
        device_.unlock();
        return ok;
    }

    bool carries(const OutputSource& source) const override {
        device_.lock();
        const bool ours = chain_.carries(source);
        device_.unlock();
        return ours;
    }

    // Asked on demand rather than refreshed by a timer: a periodic clock on the main loop cost about a
    // hundred wake-ups a second while playing. Takes the main loop's lock, so it is never called from the
    // main loop's own thread, nor under the stream's lock (the write callback takes them the other way).
    std::uint64_t played() const override {
        device_.lock();
        if (stream_ && !chain_.drained() && pa_stream_get_state(stream_.get()) == PA_STREAM_READY) {
            if (const auto frames = clockFramesLocked()) chain_.clockAt(*frames);
        }
        device_.unlock();
        return chain_.played();
    }
    bool drained() const override { return chain_.drained(); }
    bool failed() const override { return chain_.failed(); }

    void dataArrived() override {
        if (!hungry_.load()) return;
        device_.lock();
        writeLocked();
        device_.unlock();
    }

  private:
    // The frames heard in this segment by the server's last timing report, moved on by the time since then
    // while the stream plays. Computed here rather than by libpulse's interpolation, whose clock runs on
    // while a stream that started corked waits on PipeWire. Main loop lock held.
    std::optional<std::uint64_t> clockFramesLocked() const {
        if (!stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return std::nullopt;
        const pa_timing_info* info = pa_stream_get_timing_info(stream_.get());
        if (info == nullptr || info->read_index_corrupt) return std::nullopt;
        // In frames throughout: a round trip through microseconds would lose one.
        std::int64_t frames =
            std::max<std::int64_t>(info->read_index, 0) / static_cast<std::int64_t>(format_.frameBytes());
        if (!paused_) {
            std::int64_t usec = 0;
            if (info->playing) usec += static_cast<std::int64_t>(pa_rtclock_now() - reportAt_);
            // What the sink has taken but not yet played.
            usec -= static_cast<std::int64_t>(info->sink_usec);
            frames +=
                usec * static_cast<std::int64_t>(format_.rate) / static_cast<std::int64_t>(PA_USEC_PER_SEC);
        }
        return static_cast<std::uint64_t>(std::max<std::int64_t>(frames, 0));
    }

    // The server takes a cork only from a ready stream; one paused while connecting is corked on READY.
    void applyCorkLocked() {
        if (!stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
        forget(pa_stream_cork(stream_.get(), paused_ ? 1 : 0, nullptr, nullptr));
        // The clock where it stopped or went on, for the position read while paused and just after.
        forget(pa_stream_update_timing_info(stream_.get(), nullptr, nullptr));
        // The end check sleeps while the clock stands still.
        if (!paused_ && chain_.draining()) checkEndLocked();
    }

    // A fresh segment on a new server stream. `corked`: the server takes the stream and fills it but holds
    // it silent until it is uncorked.
    bool createStreamLocked(bool corked = false) {
        chain_.begin();
        hungry_ = false;
        paused_ = corked;
        corkedAtConnect_ = corked;
        pa_context* context = device_.readyContextLocked();
        if (context == nullptr) {
            chain_.stop();
            return false;
        }
        pa_sample_spec sampleSpec{PA_SAMPLE_S16NE, format_.rate, static_cast<std::uint8_t>(format_.channels)};
        pa_channel_map map{};
        if (pa_channel_map_init_extend(&map, format_.channels, PA_CHANNEL_MAP_DEFAULT) == nullptr)
            pa_channel_map_init_auto(&map, format_.channels, PA_CHANNEL_MAP_AUX);
        stream_.reset(pa_stream_new(context, "quillfen", &sampleSpec, &map));
        if (!stream_) {
            chain_.stop();
            return false;
        }
        pa_stream_set_state_callback(stream_.get(), &PulseOutput::onState, this);
        pa_stream_set_write_callback(stream_.get(), &PulseOutput::onWrite, this);
        pa_stream_set_latency_update_callback(stream_.get(), &PulseOutput::onReport, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatency, &sampleSpec));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        // Half the buffer per request: the server's default asks about 25 times a second.
        attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetLatency / 2, &sampleSpec));
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // The clock is refreshed on each write request (onWrite), not by libpulse's own timer, which keeps
        // asking the server about once a second even while the stream is corked: a paused player would
        // never sleep.
        auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (corked ? PA_STREAM_START_CORKED : 0));
        if (pa_stream_connect_playback(stream_.get(), nullptr, &attr, flags, nullptr, nullptr) < 0) {
            chain_.stop();
            return false;
        }
        return true;
    }

    // SegmentDevice, main loop lock held.
    std::optional<std::uint64_t> clockFrames() const override { return clockFramesLocked(); }

    // The operations and the timer go before the stream.
    void stopDevice() override {
        endCheck_.reset();
        drainOp_.reset();
        clockOp_.reset();
        stream_.reset();
        hungry_ = false;
    }

    void sound() override {
        paused_ = false;
        applyCorkLocked();
    }

    // The frames from `frame` on in the server's buffer become silence.
    void silenceFrom(std::uint64_t frame) override {
        const std::size_t bytes = (chain_.pulled() - frame) * format_.frameBytes();
        if (bytes == 0) return;
        std::vector<char> zeros(bytes, 0);
        pa_stream_write(stream_.get(), zeros.data(), bytes, nullptr, -static_cast<std::int64_t>(bytes),
                        PA_SEEK_RELATIVE);
    }

    // Everything is written: start playback even below the prebuffer mark and learn when it was heard.
    void drain() override {
        forget(pa_stream_trigger(stream_.get(), nullptr, nullptr));
        drainOp_.reset(pa_stream_drain(stream_.get(), &PulseOutput::onDrained, this));
        if (!paused_) checkEndLocked();
    }

    // Fills what the server asks for from the stream's buffer, without waiting for the decoder: when the
    // buffer runs dry it marks itself hungry and the worker's dataArrived() writes the rest.
    void writeLocked() {
        if (!stream_ || chain_.draining() || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
        const std::size_t frameBytes = format_.frameBytes();
        std::size_t writable = pa_stream_writable_size(stream_.get());
        hungry_ = false;
        while (writable >= frameBytes) {
            void* data = nullptr;
            std::size_t bytes = writable;
            if (pa_stream_begin_write(stream_.get(), &data, &bytes) < 0 || data == nullptr) return;
            const std::size_t frames = std::min(bytes, writable) / frameBytes;
            const std::size_t got = chain_.pull(static_cast<std::int16_t*>(data), frames, false);
            if (got == 0)
                pa_stream_cancel_write(stream_.get());
            else
                pa_stream_write(stream_.get(), data, got * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
            // The drain goes behind the last frame written.
            if (chain_.draining()) {
                drain();
                return;
            }
            if (got < frames) {
                hungry_ = true;
                return;
            }
            writable -= got * frameBytes;
        }
    }

    // Sets the end check for when the clock should reach the frames written (at once when it has), unless
    // the segment ended. Main loop lock held.
    void checkEndLocked() {
        if (chain_.drained() || !stream_) return;
        const std::uint64_t written = chain_.pulled();
        const std::uint64_t heard = std::min(clockFramesLocked().value_or(0), written);
        const pa_usec_t when =
            pa_rtclock_now() + std::max(kEndCheckMinimum, (written - heard) * PA_USEC_PER_SEC / format_.rate);
        if (endCheck_)
            device_.restart(endCheck_.get(), when);
        else
            endCheck_ = device_.timer(when, &PulseOutput::onEndCheckDue, this);
    }

    // The segment has ended: nothing of the end check or the drain is wanted any more.
    void endedLocked() {
        endCheck_.reset();
        drainOp_.reset();
        clockOp_.reset();
    }

    static void onState(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseOutput*>(data);
        pa_stream_state_t state = pa_stream_get_state(stream);
        if (!PA_STREAM_IS_GOOD(state)) self->chain_.fail();
        if (state == PA_STREAM_READY && (self->paused_ || self->corkedAtConnect_)) self->applyCorkLocked();
        if (state == PA_STREAM_READY) self->corkedAtConnect_ = false;
        self->device_.wake();
    }

    static void onReport(pa_stream* stream, void* data) {
        const pa_timing_info* info = pa_stream_get_timing_info(stream);
        static_cast<PulseOutput*>(data)->reportAt_ =
            pa_rtclock_now() - (info != nullptr ? info->transport_usec : 0);
    }

    static void onWrite(pa_stream* stream, std::size_t, void* data) {
        forget(pa_stream_update_timing_info(stream, nullptr, nullptr));
        static_cast<PulseOutput*>(data)->writeLocked();
    }

    static void onDrained(pa_stream*, int success, void* data) {
        auto* self = static_cast<PulseOutput*>(data);
        forget(self->drainOp_.release());  // done: nothing left to cancel
        if (!success) return;
        self->chain_.drainAnswered();
        if (self->chain_.drained()) self->endedLocked();
    }

    // The end is due: a fresh reading of the server's clock decides.
    static void onEndCheckDue(pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
        auto* self = static_cast<PulseOutput*>(data);
        // A request still pending is dropped: the fresher one answers for both.
        if (self->stream_)
            self->clockOp_.reset(
                pa_stream_update_timing_info(self->stream_.get(), &PulseOutput::onClock, self));
    }

    static void onClock(pa_stream*, int success, void* data) {
        auto* self = static_cast<PulseOutput*>(data);
        forget(self->clockOp_.release());  // done: nothing left to cancel
        if (!success || self->chain_.drained() || !self->chain_.draining() || self->paused_) return;
        self->chain_.heardTo(self->clockFramesLocked().value_or(0));
        if (self->chain_.drained())
            self->endedLocked();
        else
            self->checkEndLocked();
    }

    PulseDevice& device_;
    const AudioFormat format_;
    SegmentChain chain_;  // main loop lock held
    // The main loop lock is held for these. The operations and the timer carry `this` to their callbacks,
    // so they are cancelled before the stream goes, and with it before this object.
    StreamPtr stream_;
    OperationPtr drainOp_;
    OperationPtr clockOp_;  // the end check's reading of the server's clock
    TimeEventPtr endCheck_{nullptr, TimeEventFree{}};
    bool paused_ = false;           // main loop lock held
    bool corkedAtConnect_ = false;  // connected corked, not yet ready; main loop lock held
    pa_usec_t reportAt_ = 0;        // when the last timing report was current; main loop lock held
    std::atomic<bool> hungry_{false};
};

std::shared_ptr<Output> PulseDevice::createOutput(AudioFormat format, OutputSource& source) {
    return std::make_shared<PulseOutput>(*this, format, source);
}

}  // namespace

std::shared_ptr<OutputDevice> createPulseDevice() { return std::make_shared<PulseDevice>(); }

}  // namespace quillfen::engine
