#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/Decoder.h"
#include "engine/Output.h"
#include "platform/ThreadSafety.h"

namespace quillfen::engine {

// One engine stream: a decoder, a worker thread that decodes ahead into a bounded buffer, and the output
// that plays from that buffer. Positions here are frames; the engine converts to bytes. The control
// methods are called by the engine on the caller's thread, one at a time per stream.
class Stream : public OutputSource {
  public:
    Stream(std::unique_ptr<Decoder> decoder, OutputDevice& device);
    // Stops the output, then the worker; waits for a decoder call in progress to return.
    ~Stream() override;

    AudioFormat format() const { return format_; }
    std::uint64_t lengthFrames() const { return length_; }

    // Starts at the current position (0 for a new or stopped stream), resumes a paused one, restarts one
    // that played to its end from 0. Waits for the server to accept the stream (bounded). False when the
    // output cannot play.
    bool play();

    // Holds the position at the frame being heard. False when the stream is not playing.
    bool pause();

    // Silences the stream; the position goes back to 0.
    void stop();

    // Silences the output at once, for a stream about to be destroyed; a stream queued behind this one is
    // taken off, and this one, queued behind another, is taken off that one.
    void silence() { output_->release(*this); }

    // Queues `next` (stopped) to follow this playing stream: of the same format on this stream's output,
    // sample for sample from its last frame on; of another on its own output, started when this one's has
    // drained. False when this stream is not playing or has given its last frame, or something is queued.
    bool queue(Stream& next);

    // Moves to `frame` (clamped to the length) in every state and returns at once; the worker seeks.
    void seek(std::uint64_t frame);

    // The frame being heard: the segment's start plus what the device played, exactly the length once
    // the stream has played to its end. Cheap: one short lock, no server traffic.
    std::uint64_t position() const;

    // Playing, but the output failed or could not start again after a seek: nothing sounds.
    bool outputLost() const;
    // Playing, nothing buffered, and more to decode: the decoder waits for its file.
    bool stalled() const;

    std::size_t pull(std::byte* out, std::size_t frames, bool& ended) override;
    std::uint64_t framesLeft() const override;
    void waitReady(std::size_t frames) override;
    void begins(std::uint64_t atFrame) override;
    void unchained() override;
    void handedOn() override;

  private:
    enum class State { Stopped, Playing, Paused };

    void decodeLoop();
    // An output that went on with this stream's follower is the follower's now; this stream takes a fresh
    // one and counts as played to its end. GUI thread.
    void ownOutput();
    // Drops the segment and what was decoded ahead; the worker continues from `frame`.
    void reposition(std::uint64_t frame);
    bool endedLocked() const REQUIRES(mutex_);

    const AudioFormat format_;
    const std::uint64_t length_;
    const std::size_t capacity_;        // frames the buffer holds; the worker decodes ahead up to it
    const std::size_t frameBytes_;      // bytes of one frame in the buffer: the file's own sample format
    std::unique_ptr<Decoder> decoder_;  // the worker's only, after construction
    OutputDevice& device_;
    // Shared with the stream chained behind this one, or with the one this stream follows. Replaced only
    // on the GUI thread, under mutex_; the worker copies it under mutex_.
    std::shared_ptr<Output> output_;

    // Guards everything below; held only for copies and bookkeeping, never across decoding or server calls.
    mutable Mutex mutex_;
    Condition workerWake_;  // space freed, seek requested, quit
    Condition dataReady_;   // frames added, end reached
    // The worker decodes into the free part without the lock: only it writes there, and pull() reads only
    // the buffered part.
    std::vector<std::byte> ring_ GUARDED_BY(mutex_);  // capacity_ frames of format_.sampleFrameBytes()
    std::size_t head_ GUARDED_BY(mutex_) = 0;         // frame index in ring_ of the oldest buffered frame
    std::size_t count_ GUARDED_BY(mutex_) = 0;        // frames buffered
    std::uint64_t decodePos_ GUARDED_BY(mutex_) = 0;  // stream frame the next decoded frame has
    bool decodeEnded_ GUARDED_BY(mutex_) = false;     // the decoder gave all it can for this segment
    bool seekPending_ GUARDED_BY(mutex_) = false;
    std::uint64_t seekTarget_ GUARDED_BY(mutex_) = 0;
    // Bumped by every reposition; decoded data of an older one is dropped.
    std::uint64_t generation_ GUARDED_BY(mutex_) = 0;
    bool quit_ GUARDED_BY(mutex_) = false;

    State state_ GUARDED_BY(mutex_) = State::Stopped;
    bool segmentLive_ GUARDED_BY(mutex_) = false;  // output_ has a started segment
    std::uint64_t base_ GUARDED_BY(mutex_) = 0;    // stream frame the current segment starts at
    std::uint64_t pulled_ GUARDED_BY(mutex_) = 0;  // frames the output pulled in this segment
    // Segment frame where this stream's first frame lies: 0, unless it followed another on its output;
    // kNotBegun while it is queued and the one before has not given its last frame.
    std::uint64_t startsAt_ GUARDED_BY(mutex_) = 0;
    // Played to its end on an output that went on with its follower.
    bool handedOn_ GUARDED_BY(mutex_) = false;

    std::thread worker_;
};

}  // namespace quillfen::engine
