#include "engine/Stream.h"

#include <algorithm>
#include <cstring>

namespace quillfen::engine {

namespace {

// Large enough that handing chunks between the threads costs little (measured on a WAV, where decoding is
// nearly free: 4,096-frame chunks cost 3 times a bare sf_readf_short loop).
constexpr std::size_t kDecodeChunkFrames = 16384;

// At least 2 s ahead: several times what the server holds (0.3 s), so that a decoder held up by the disk
// or by memory pressure does not reach the listener; little enough to keep memory cheap (a seek drops it
// but refills it from the first chunk on). A header's rate is not trusted for memory: beyond 192 kHz the
// buffer holds less time.
std::size_t bufferFrames(const AudioFormat& format) {
    return std::max<std::size_t>(4 * kDecodeChunkFrames, std::min(format.rate, 192000u) * 2);
}

constexpr std::uint64_t kNotBegun = ~std::uint64_t{0};

}  // namespace

Stream::Stream(std::unique_ptr<Decoder> decoder, OutputDevice& device)
    : format_(decoder->format()),
      length_(decoder->lengthFrames()),
      capacity_(bufferFrames(format_)),
      frameBytes_(format_.sampleFrameBytes()),
      decoder_(std::move(decoder)),
      device_(device),
      ring_(capacity_ * frameBytes_) {
    output_ = device.createOutput(format_, *this);
    worker_ = std::thread([this] { decodeLoop(); });
}

Stream::~Stream() {
    // Nothing pulls after release(); the worker may still call dataArrived() until it is joined.
    output_->release(*this);
    {
        MutexLock lock(mutex_);
        quit_ = true;
    }
    workerWake_.notify_all();
    dataReady_.notify_all();
    worker_.join();
    output_.reset();
}

bool Stream::stalled() const {
    MutexLock lock(mutex_);
    return state_ == State::Playing && count_ == 0 && !decodeEnded_ && decodePos_ < length_;
}

void Stream::decodeLoop() {
    MutexLock lock(mutex_);
    for (;;) {
        while (!quit_ && !seekPending_ && (decodeEnded_ || capacity_ - count_ < kDecodeChunkFrames))
            workerWake_.wait(lock);
        if (quit_) return;
        std::uint64_t generation = generation_;
        if (seekPending_) {
            std::uint64_t target = seekTarget_;
            seekPending_ = false;
            lock.unlock();
            bool ok = target >= length_ || decoder_->seek(target);
            lock.lock();
            if (generation != generation_) continue;
            decodePos_ = target;
            decodeEnded_ = !ok || target >= length_;
            dataReady_.notify_all();
            continue;
        }
        // Decodes straight into the free part of the ring: only this thread writes there, and pull() reads
        // only the buffered part, so no lock is needed while the decoder runs.
        std::size_t tail = (head_ + count_) % capacity_;
        std::size_t room = std::min(capacity_ - count_, capacity_ - tail);
        // A decoder that would give more than its length (a header that undercounts) is cut at the length.
        std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::min(room, kDecodeChunkFrames), length_ - decodePos_));
        std::size_t got = 0;
        if (want > 0) {
            std::byte* into = &ring_[tail * frameBytes_];
            lock.unlock();
            got = decoder_->read(into, want);
            lock.lock();
            if (generation != generation_) continue;
        }
        if (got == 0) {
            decodeEnded_ = true;
        } else {
            count_ += got;
            decodePos_ += got;
        }
        dataReady_.notify_all();
        std::shared_ptr<Output> output = output_;
        lock.unlock();
        output->dataArrived();
        output.reset();  // the last owner destroys it here, without our lock: its own lock comes first
        lock.lock();
    }
}

std::size_t Stream::pull(std::byte* out, std::size_t frames, bool& ended) {
    std::size_t n = 0;
    {
        MutexLock lock(mutex_);
        n = std::min(frames, count_);
        std::size_t first = std::min(n, capacity_ - head_);
        std::memcpy(out, &ring_[head_ * frameBytes_], first * frameBytes_);
        std::memcpy(out + first * frameBytes_, &ring_[0], (n - first) * frameBytes_);
        head_ = (head_ + n) % capacity_;
        count_ -= n;
        pulled_ += n;
        ended = count_ == 0 && decodeEnded_ && !seekPending_;
    }
    if (n > 0) workerWake_.notify_one();
    return n;
}

std::uint64_t Stream::framesLeft() const {
    MutexLock lock(mutex_);
    const std::uint64_t next = base_ + pulled_;
    return next < length_ ? length_ - next : 0;
}

void Stream::waitReady(std::size_t frames) {
    MutexLock lock(mutex_);
    frames = std::min(frames, capacity_);
    while (!quit_ && count_ < frames && (!decodeEnded_ || seekPending_)) dataReady_.wait(lock);
}

void Stream::begins(std::uint64_t atFrame) {
    MutexLock lock(mutex_);
    startsAt_ = atFrame;
}

void Stream::unchained() {
    MutexLock lock(mutex_);
    if (startsAt_ != kNotBegun) return;
    segmentLive_ = false;
    state_ = State::Stopped;
}

void Stream::handedOn() {
    MutexLock lock(mutex_);
    if (segmentLive_) handedOn_ = true;
}

void Stream::ownOutput() {
    if (output_->carries(*this)) return;
    // The output that went on with the follower still knows this stream as the one it followed, until it
    // hands it on; it must let go of it now, or the follower's end would reach this stream once freed.
    output_->release(*this);
    std::shared_ptr<Output> fresh = device_.createOutput(format_, *this);
    MutexLock lock(mutex_);
    if (segmentLive_) handedOn_ = true;
    // The old one is the follower's; dropping our share never destroys it under our lock.
    output_.swap(fresh);
}

bool Stream::queue(Stream& next) {
    if (&next == this) return false;
    ownOutput();
    {
        MutexLock lock(mutex_);
        if (state_ != State::Playing || !segmentLive_ || endedLocked() || startsAt_ == kNotBegun)
            return false;
    }
    next.stop();
    const bool sameFormat = next.format_ == format_;
    std::shared_ptr<Output> carrier = sameFormat ? output_ : nullptr;
    {
        MutexLock lock(next.mutex_);
        if (sameFormat) next.output_.swap(carrier);
        next.state_ = State::Playing;
        next.segmentLive_ = true;
        next.startsAt_ = kNotBegun;
    }
    carrier.reset();  // next's own, never started
    if (sameFormat ? output_->chain(next) : next.output_->startAfter(*output_)) return true;
    next.stop();
    return false;
}

void Stream::reposition(std::uint64_t frame) {
    output_->release(*this);
    ownOutput();
    {
        MutexLock lock(mutex_);
        segmentLive_ = false;
        handedOn_ = false;
        startsAt_ = 0;
        base_ = frame;
        pulled_ = 0;
        // Already there (a new stream, or a stop right after the start): keep what was decoded ahead.
        if (!seekPending_ && decodePos_ - count_ == frame) return;
        head_ = 0;
        count_ = 0;
        decodeEnded_ = false;
        seekPending_ = true;
        seekTarget_ = frame;
        ++generation_;
    }
    workerWake_.notify_one();
}

bool Stream::endedLocked() const { return segmentLive_ && (handedOn_ || output_->drained()); }

bool Stream::play() {
    ownOutput();
    bool ended = false;
    bool failed = false;
    {
        MutexLock lock(mutex_);
        ended = endedLocked();
        failed = segmentLive_ && output_->failed();
        if (state_ == State::Playing && segmentLive_ && !ended && !failed) return true;
    }
    if (ended) {
        reposition(0);
    } else if (failed) {
        // The server went away under the segment: continue where the listener was.
        reposition(position());
    }
    bool resumable = false;
    std::uint64_t from = 0;
    {
        MutexLock lock(mutex_);
        resumable = state_ == State::Paused && segmentLive_;
        from = base_;
    }
    bool ok = resumable ? output_->resume() : output_->start(from, true);
    MutexLock lock(mutex_);
    if (!resumable) segmentLive_ = ok;
    if (ok) state_ = State::Playing;
    return ok;
}

bool Stream::pause() {
    ownOutput();
    {
        MutexLock lock(mutex_);
        if (state_ != State::Playing || endedLocked() || startsAt_ == kNotBegun) return false;
        state_ = State::Paused;
    }
    output_->pause();
    return true;
}

void Stream::stop() {
    {
        MutexLock lock(mutex_);
        state_ = State::Stopped;
    }
    reposition(0);
}

void Stream::seek(std::uint64_t frame) {
    frame = std::min(frame, length_);
    ownOutput();
    bool restart = false;
    {
        MutexLock lock(mutex_);
        // A stream that played to its end has stopped, and one still queued is taken off the queue;
        // moving it does not start it.
        if (endedLocked() || startsAt_ == kNotBegun) state_ = State::Stopped;
        restart = state_ == State::Playing;
    }
    reposition(frame);
    if (!restart) return;
    bool ok = output_->start(frame, false);
    MutexLock lock(mutex_);
    segmentLive_ = ok;
}

bool Stream::outputLost() const {
    MutexLock lock(mutex_);
    return state_ == State::Playing && (!segmentLive_ || output_->failed());
}

std::uint64_t Stream::position() const {
    // Read before taking our lock: the output may take its own, and its callbacks take ours inside it.
    // A segment that restarts in between has pulled nothing yet, so the stale count is cut to 0 below.
    const std::uint64_t played = output_->played();
    MutexLock lock(mutex_);
    if (!segmentLive_) return std::min(base_, length_);
    if (handedOn_ || output_->drained()) return length_;
    if (startsAt_ == kNotBegun || played <= startsAt_) return base_;
    const std::uint64_t heard = played - startsAt_;
    // More heard than this stream gave: the follower's first frame is sounding, so all of ours was heard.
    if (heard > pulled_ && count_ == 0 && decodeEnded_ && !seekPending_) return length_;
    return std::min(base_ + std::min(heard, pulled_), length_);
}

}  // namespace quillfen::engine
