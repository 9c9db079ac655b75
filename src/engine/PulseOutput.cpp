#include "engine/PulseOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "engine/PulseClock.h"
#include "engine/PulseDevice.h"
#include "engine/SegmentChain.h"
#include "platform/ThreadSafety.h"

namespace quillfen::engine {

namespace {

// A ChannelPlay that waits for its stream meets a server that answers within milliseconds, or is gone.
// PipeWire, under a load that leaves it and its session manager little of two cores, was seen to take
// more than a second to link a new stream: a slow server must not read as a refusal.
constexpr pa_usec_t kStreamTimeout = 3 * PA_USEC_PER_SEC;

// The stream's buffer on the server (tlength) and the size of its requests (minreq). The server gives the
// sink what the two leave over, (tlength - 2 minreq) / 2 (PA_STREAM_ADJUST_LATENCY).
struct Buffering {
    pa_usec_t target;
    pa_usec_t request;
};
// While playing: a sink latency of 50 ms, so that the sink renders in blocks of that size and the server
// wakes about twenty times a second; ten requests a second from this client.
constexpr Buffering kPlaying{300 * PA_USEC_PER_MSEC, 100 * PA_USEC_PER_MSEC};
// A follower of another format, corked, once its leader's last frame is written: no sink latency on
// PulseAudio (tlength within 2 minreq), so that the sink renders the leader's end in blocks of well under a
// millisecond and this stream starts right behind it (PulseAudio counts a corked stream's request;
// PipeWire does not, and keeps its graph cycle). Asked for only for that last stretch, and given up once
// this stream sounds.
constexpr Buffering kAtTheSeam{10 * PA_USEC_PER_MSEC, 5 * PA_USEC_PER_MSEC};

// The decoder's samples as the server names them: host order, 24-bit packed little-endian.
constexpr pa_sample_format_t serverFormat(SampleFormat sample) {
    switch (sample) {
        case SampleFormat::S16:
            return PA_SAMPLE_S16NE;
        case SampleFormat::S24:
            return PA_SAMPLE_S24LE;
        case SampleFormat::S32:
            return PA_SAMPLE_S32NE;
        case SampleFormat::F32:
            return PA_SAMPLE_FLOAT32NE;
    }
    return PA_SAMPLE_S16NE;
}

// How often, at most, the end of a stream whose last frame was written is checked against the server's
// clock: close to the end a check costs one round trip, never a steady wake-up.
constexpr pa_usec_t kEndCheckMinimum = 1 * PA_USEC_PER_MSEC;

// One playback stream per segment: a seek or stop drops the pa_stream and the next start makes a fresh one,
// so the stream's own clock (its read index on the server) counts the segment's frames from 0. What plays,
// what is chained or follows and when the segment ends are the SegmentChain's rules, the same as on the
// virtual device; this class does the server's part.
//
// Every libpulse callback set here gets `this`: the stream's callbacks, the drain, the end check's timer
// and its clock reading. Each is owned by this object and cancelled under the main loop lock in
// stopDevice, which the destructor runs (through the chain's stop), so none of them comes after this
// object is gone.
class PulseOutput : public Output, private SegmentDevice {
  public:
    PulseOutput(PulseDevice& device, AudioFormat format, OutputSource& source)
        : device_(device), format_(format), chain_(*this, format, source) {}

    ~PulseOutput() override {
        MainLoopGuard guard(device_.loopLock());
        chain_.stop();
    }

    bool start(std::uint64_t, bool wait) override {
        MainLoopGuard guard(device_.loopLock());
        chain_.stop();
        bool ok = createStreamLocked();
        if (ok && wait) {
            device_.waitLocked(
                [this]() REQUIRES(device_.loopLock()) {
                    pa_stream_state_t state = pa_stream_get_state(stream_.get());
                    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                },
                kStreamTimeout);
            ok = pa_stream_get_state(stream_.get()) == PA_STREAM_READY;
            if (!ok) chain_.stop();
        }
        if (!ok) chain_.fail();
        return ok;
    }

    void pause() override {
        MainLoopGuard guard(device_.loopLock());
        paused_ = true;
        applyCorkLocked();
        seamNearLocked(false);
    }

    bool resume() override {
        MainLoopGuard guard(device_.loopLock());
        bool ok = stream_ && !chain_.failed();
        if (ok) {
            paused_ = false;
            applyCorkLocked();
            writeLocked();
            seamNearLocked(true);
        }
        return ok;
    }

    void release(const OutputSource& source) override {
        MainLoopGuard guard(device_.loopLock());
        chain_.release(source);
    }

    bool startAfter(Output& before) override {
        auto& leader = static_cast<PulseOutput&>(before);
        MainLoopGuard guard(device_.loopLock());
        sameLoop(leader);
        chain_.stop();
        const bool ok = leader.stream_ && leader.chain_.canLead() && createStreamLocked(true);
        if (ok) chain_.follow(leader.chain_);
        return ok;
    }

    bool chain(OutputSource& next) override {
        MainLoopGuard guard(device_.loopLock());
        return stream_ && chain_.chain(next);
    }

    bool carries(const OutputSource& source) const override {
        MainLoopGuard guard(device_.loopLock());
        return chain_.carries(source);
    }

    // Asked on demand rather than refreshed by a timer: a periodic clock on the main loop cost about a
    // hundred wake-ups a second while playing. Takes the main loop's lock, so it is never called from the
    // main loop's own thread, nor under the stream's lock (the write callback takes them the other way).
    std::uint64_t played() const override {
        MainLoopGuard guard(device_.loopLock());
        if (!chain_.drained()) {
            if (const auto frames = heardFramesLocked()) chain_.clockAt(*frames);
        }
        return chain_.played();
    }
    bool drained() const override { return lockFree().drained(); }
    bool failed() const override { return lockFree().failed(); }

    void dataArrived() override {
        if (!hungry_.load()) return;
        MainLoopGuard guard(device_.loopLock());
        writeLocked();
    }

  private:
    // `other` is an output of the same device: one main loop, one lock.
    void sameLoop(const PulseOutput& other) const ASSERT_CAPABILITY(other.device_.loopLock()) { (void)other; }

    // For the chain's readers that need no lock (drained, failed): their values are atomics.
    const SegmentChain& lockFree() const NO_THREAD_SAFETY_ANALYSIS { return chain_; }

    // The frames heard in this segment (heardFrames) by the server's last timing report, moved on by the
    // time since. Computed here rather than by libpulse's interpolation, whose clock runs on while a
    // stream that started corked waits on PipeWire. None while the stream is not ready.
    std::optional<std::uint64_t> heardFramesLocked() const REQUIRES(device_.loopLock()) {
        if (!stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return std::nullopt;
        const pa_timing_info* info = pa_stream_get_timing_info(stream_.get());
        if (info == nullptr || info->read_index_corrupt) return std::nullopt;
        const pa_usec_t now = pa_rtclock_now();
        const ClockReport report{info->read_index, info->sink_usec, info->playing != 0,
                                 now > reportAt_ ? now - reportAt_ : 0};
        return heardFrames(report, format_.rate, format_.sampleFrameBytes(), paused_, chain_.pulled(),
                           chain_.played());
    }

    // The one place the end of a segment (everything written has been heard) is learnt from the server.
    // Two signs race: the server's answer to the drain, and the stream's clock reaching the frames written,
    // read when the end is due. PipeWire's PulseAudio service does not always answer the drain (never while
    // a corked stream waits on the same sink), and an answer may come before or after the clock gets
    // there; the first sign ends the segment (SegmentChain), and a later one finds it ended.
    void endIfHeardLocked(bool drainAnswered) REQUIRES(device_.loopLock()) {
        if (chain_.drained() || !chain_.draining()) return;
        // What played() last said counts too: the stream may no longer report.
        if (drainAnswered)
            chain_.drainAnswered();
        else
            chain_.heardTo(heardFramesLocked().value_or(chain_.played()));
        if (!chain_.drained()) return;
        // Ended: nothing of the end check or the drain is wanted any more.
        endCheck_.reset();
        drainOp_.reset();
        clockOp_.reset();
    }

    // A follower waiting on this segment asks for fine sink blocks only while this one plays its last
    // stretch: a paused leader would otherwise keep the sink waking every half millisecond. The leader
    // keeps its own buffering: changed this close to its end, PipeWire's clock for it jumps ahead and
    // the follower would sound over its last milliseconds.
    void seamNearLocked(bool near) REQUIRES(device_.loopLock()) {
        if (SegmentDevice* follower = chain_.follower(); follower != nullptr && chain_.draining()) {
            auto& output = static_cast<PulseOutput&>(*follower);
            sameLoop(output);
            output.bufferLocked(near ? kAtTheSeam : kPlaying);
        }
    }

    static pa_buffer_attr bufferAttr(const Buffering& buffering, const pa_sample_spec& streamFormat) {
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(buffering.target, &streamFormat));
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(buffering.request, &streamFormat));
        attr.fragsize = static_cast<std::uint32_t>(-1);
        return attr;
    }

    // Asks the server for `buffering` on this stream, now if it is ready, else when it is (onState).
    void bufferLocked(const Buffering& buffering) REQUIRES(device_.loopLock()) {
        if (buffering_ == &buffering) return;
        buffering_ = &buffering;
        applyBufferLocked();
    }

    void applyBufferLocked() REQUIRES(device_.loopLock()) {
        if (!stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
        const pa_buffer_attr attr = bufferAttr(*buffering_, *pa_stream_get_sample_spec(stream_.get()));
        forget(pa_stream_set_buffer_attr(stream_.get(), &attr, nullptr, nullptr));
    }

    // The server takes a cork only from a ready stream; one paused while connecting is corked on READY.
    void applyCorkLocked() REQUIRES(device_.loopLock()) {
        if (!stream_ || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
        forget(pa_stream_cork(stream_.get(), paused_ ? 1 : 0, nullptr, nullptr));
        // The clock where it stopped or went on, for the position read while paused and just after.
        forget(pa_stream_update_timing_info(stream_.get(), nullptr, nullptr));
        // The end check sleeps while the clock stands still.
        if (!paused_ && chain_.draining()) checkEndLocked();
    }

    // A fresh segment on a new server stream. `corked`: the server takes the stream and fills it but holds
    // it silent until it is uncorked.
    bool createStreamLocked(bool corked = false) REQUIRES(device_.loopLock()) {
        chain_.begin();
        hungry_ = false;
        paused_ = corked;
        corkedAtConnect_ = corked;
        pa_context* context = device_.readyContextLocked();
        if (context == nullptr) {
            chain_.stop();
            return false;
        }
        pa_sample_spec streamFormat{serverFormat(format_.sample), format_.rate,
                                    static_cast<std::uint8_t>(format_.channels)};
        pa_channel_map map{};
        if (pa_channel_map_init_extend(&map, format_.channels, PA_CHANNEL_MAP_DEFAULT) == nullptr)
            pa_channel_map_init_auto(&map, format_.channels, PA_CHANNEL_MAP_AUX);
        stream_.reset(pa_stream_new(context, "quillfen", &streamFormat, &map));
        if (!stream_) {
            chain_.stop();
            return false;
        }
        pa_stream_set_state_callback(stream_.get(), &PulseOutput::onState, this);
        pa_stream_set_write_callback(stream_.get(), &PulseOutput::onWrite, this);
        pa_stream_set_latency_update_callback(stream_.get(), &PulseOutput::onReport, this);
        buffering_ = &kPlaying;
        const pa_buffer_attr attr = bufferAttr(*buffering_, streamFormat);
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

    // SegmentDevice: the chain calls these with the main loop lock held.

    std::optional<std::uint64_t> clockFrames() const override REQUIRES(device_.loopLock()) {
        return heardFramesLocked();
    }

    // Cancels everything that would call back with `this`: the operations and the timer first, then the
    // stream and its callbacks.
    void stopDevice() override REQUIRES(device_.loopLock()) {
        endCheck_.reset();
        drainOp_.reset();
        clockOp_.reset();
        stream_.reset();
        hungry_ = false;
    }

    // The leader's last frame was written: fine sink blocks from now until this one sounds.
    bool gapsBetweenOutputs() const override { return true; }

    void turnNear() override REQUIRES(device_.loopLock()) {
        auto& leader = static_cast<PulseOutput&>(*chain_.leader());
        sameLoop(leader);
        leader.seamNearLocked(!leader.paused_);
    }

    // The one before has been heard to its end: this one sounds from now, and the sink may go back to its
    // large blocks.
    void sound() override REQUIRES(device_.loopLock()) {
        paused_ = false;
        applyCorkLocked();
        bufferLocked(kPlaying);
    }

    // A chained source let go before a frame of it was heard: its frames in the server's buffer become
    // silence, written from one block of zeros that libpulse copies into its pool, so nothing is allocated
    // while the main loop's lock keeps the write requests waiting.
    void silenceFrom(std::uint64_t frame) override REQUIRES(device_.loopLock()) {
        static constexpr std::array<char, 16384> kZeros{};
        const std::size_t frameBytes = format_.sampleFrameBytes();
        // libpulse takes whole frames only (a 24-bit stereo frame is 6 bytes).
        const std::size_t wholeFrames = kZeros.size() / frameBytes * frameBytes;
        std::size_t bytes = (chain_.pulled() - frame) * frameBytes;
        // The first block goes to `frame` by its place in the server stream, whose write index counts this
        // segment's bytes from 0: libpulse refuses a negative relative offset unless the frame's size is a
        // power of two. The rest follow it up to where the writes had got to.
        auto offset = static_cast<std::int64_t>(frame * frameBytes);
        pa_seek_mode_t seek = PA_SEEK_ABSOLUTE;
        while (bytes > 0) {
            const std::size_t block = std::min(bytes, wholeFrames);
            pa_stream_write(stream_.get(), kZeros.data(), block, nullptr, offset, seek);
            bytes -= block;
            offset = 0;
            seek = PA_SEEK_RELATIVE;
        }
    }

    // Everything is written: start playback even below the prebuffer mark and learn when it was heard.
    void drain() override REQUIRES(device_.loopLock()) {
        forget(pa_stream_trigger(stream_.get(), nullptr, nullptr));
        drainOp_.reset(pa_stream_drain(stream_.get(), &PulseOutput::onDrained, this));
        if (!paused_) checkEndLocked();
    }

    // Fills what the server asks for from the stream's buffer, without waiting for the decoder: when the
    // buffer runs dry it marks itself hungry and the worker's dataArrived() writes the rest.
    void writeLocked() REQUIRES(device_.loopLock()) {
        if (!stream_ || chain_.draining() || pa_stream_get_state(stream_.get()) != PA_STREAM_READY) return;
        const std::size_t frameBytes = format_.sampleFrameBytes();
        std::size_t writable = pa_stream_writable_size(stream_.get());
        hungry_ = false;
        while (writable >= frameBytes) {
            void* data = nullptr;
            std::size_t bytes = writable;
            if (pa_stream_begin_write(stream_.get(), &data, &bytes) < 0 || data == nullptr) return;
            const std::size_t frames = std::min(bytes, writable) / frameBytes;
            const std::size_t got = chain_.pull(static_cast<std::byte*>(data), frames, false);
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
    // the segment ended.
    void checkEndLocked() REQUIRES(device_.loopLock()) {
        if (chain_.drained() || !stream_) return;
        const std::uint64_t written = chain_.pulled();
        const std::uint64_t heard = heardFramesLocked().value_or(0);
        const pa_usec_t when =
            pa_rtclock_now() + std::max(kEndCheckMinimum, (written - heard) * PA_USEC_PER_SEC / format_.rate);
        if (endCheck_)
            device_.restart(endCheck_.get(), when);
        else
            endCheck_ = device_.timer(when, &PulseOutput::onEndCheckDue, this);
    }

    // The callbacks: libpulse runs them on the main loop's thread with its lock held.
    static PulseOutput& of(void* data) { return *static_cast<PulseOutput*>(data); }

    static void onState(pa_stream* stream, void* data) {
        PulseOutput& self = of(data);
        self.device_.loopLock().heldByCallback();
        pa_stream_state_t state = pa_stream_get_state(stream);
        if (!PA_STREAM_IS_GOOD(state)) self.chain_.fail();
        if (state == PA_STREAM_READY && (self.paused_ || self.corkedAtConnect_)) self.applyCorkLocked();
        if (state == PA_STREAM_READY && self.buffering_ != &kPlaying) self.applyBufferLocked();
        if (state == PA_STREAM_READY) self.corkedAtConnect_ = false;
        self.device_.wake();
    }

    static void onReport(pa_stream* stream, void* data) {
        PulseOutput& self = of(data);
        self.device_.loopLock().heldByCallback();
        const pa_timing_info* info = pa_stream_get_timing_info(stream);
        self.reportAt_ = pa_rtclock_now() - (info != nullptr ? info->transport_usec : 0);
    }

    static void onWrite(pa_stream* stream, std::size_t, void* data) {
        PulseOutput& self = of(data);
        self.device_.loopLock().heldByCallback();
        forget(pa_stream_update_timing_info(stream, nullptr, nullptr));
        self.writeLocked();
    }

    static void onDrained(pa_stream*, int success, void* data) {
        PulseOutput& self = of(data);
        self.device_.loopLock().heldByCallback();
        forget(self.drainOp_.release());  // done: nothing left to cancel
        self.endIfHeardLocked(success != 0);
    }

    // The end is due: a fresh reading of the server's clock decides.
    static void onEndCheckDue(pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
        PulseOutput& self = of(data);
        self.device_.loopLock().heldByCallback();
        // A reading still pending is dropped: the fresher one answers for both.
        if (self.stream_)
            self.clockOp_.reset(
                pa_stream_update_timing_info(self.stream_.get(), &PulseOutput::onClock, data));
    }

    static void onClock(pa_stream*, int success, void* data) {
        PulseOutput& self = of(data);
        self.device_.loopLock().heldByCallback();
        forget(self.clockOp_.release());  // done: nothing left to cancel
        if (!success || self.paused_) return;
        self.endIfHeardLocked(false);
        if (self.chain_.draining() && !self.chain_.drained()) self.checkEndLocked();
    }

    PulseDevice& device_;
    const AudioFormat format_;
    SegmentChain chain_ GUARDED_BY(device_.loopLock());
    // The operations and the timer carry `this` to their callbacks: they go before the stream, and with it
    // before this object.
    StreamPtr stream_ GUARDED_BY(device_.loopLock());
    OperationPtr drainOp_ GUARDED_BY(device_.loopLock());
    OperationPtr clockOp_ GUARDED_BY(device_.loopLock());  // the end check's reading of the server's clock
    TimeEventPtr endCheck_ GUARDED_BY(device_.loopLock()){nullptr, TimeEventFree{}};
    bool paused_ GUARDED_BY(device_.loopLock()) = false;
    bool corkedAtConnect_ GUARDED_BY(device_.loopLock()) = false;  // connected corked, not yet ready
    // What the stream asks of the server: kPlaying, or kAtTheSeam for a follower whose turn is near.
    const Buffering* buffering_ GUARDED_BY(device_.loopLock()) = &kPlaying;
    pa_usec_t reportAt_ GUARDED_BY(device_.loopLock()) = 0;  // when the last timing report was current
    std::atomic<bool> hungry_{false};
};

}  // namespace

std::shared_ptr<Output> createPulseOutput(PulseDevice& device, AudioFormat format, OutputSource& source) {
    return std::make_shared<PulseOutput>(device, format, source);
}

}  // namespace quillfen::engine
