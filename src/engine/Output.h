#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/Decoder.h"

namespace quillfen::engine {

// What an output plays from: one stream's decoded-ahead buffer (Stream).
class OutputSource {
  public:
    virtual ~OutputSource() = default;

    // Copies up to `frames` decoded frames, in the source's own sample format, into `out` without waiting
    // for the decoder. Returns the frames copied; sets `ended` when the segment has nothing more to give
    // (the stream's end, or what could be decoded of it). Runs on the output's thread; takes the stream's
    // buffer lock only for the copy.
    virtual std::size_t pull(std::byte* out, std::size_t frames, bool& ended) = 0;

    // Frames from the next one pulled to the stream's length. What is pulled may end sooner (a file that
    // became unreadable), never later. Runs with the output's lock held.
    virtual std::uint64_t framesLeft() const = 0;

    // Blocks until `frames` frames (at most the buffer's capacity) can be pulled or the segment ended. Only
    // the virtual output calls it, so that the test's clock never outruns decoding.
    virtual void waitReady(std::size_t frames) = 0;

    // This source, chained to follow another, now plays: its first frame is frame `atFrame` of the
    // segment. Runs on the output's thread with the output's lock held.
    virtual void begins(std::uint64_t atFrame) = 0;

    // This source, followed by another on the output, has been heard to its end and is let go of: the
    // output no longer counts its frames. Runs with the output's lock held.
    virtual void handedOn() = 0;

    // This source, chained to follow another, will not play: the one before it was stopped or let go.
    // Runs on the thread that called Output::release, with the output's lock held.
    virtual void unchained() = 0;
};

// One stream's way to the device. A segment is what plays from one start() to the next release(): after a
// seek the engine stops the segment and starts a new one at the target. Within a segment a source of the
// same format may be chained to follow the current one, sample for sample (the gapless advance); the
// output then belongs to that source. The control methods run on the caller's (GUI) thread and wait on
// the sound server only where said; played/drained/failed are lock-free reads of values the output's own
// thread keeps current.
class Output {
  public:
    virtual ~Output() = default;

    // Begins a segment at frame `fromFrame` of the stream (the virtual output forgets what was heard when
    // it is 0) and starts pulling. played() counts from 0. With `wait`, blocks until the server accepted the
    // stream or refused it (bounded, a few seconds); without, returns at once and failure shows in
    // failed(). Returns false when the device cannot play now.
    virtual bool start(std::uint64_t fromFrame, bool wait) = 0;

    // Stops pulling and stops the clock; what is queued stays and is heard after resume().
    virtual void pause() = 0;

    // Continues a paused segment. Returns false when the device cannot play.
    virtual bool resume() = 0;

    // `source` lets go of the output. The current source ends the segment at once, drops what was queued
    // and unchains a source that was to follow; pull() is not called again before the next start(). A
    // chained source is taken off before it begins; one that began ends the segment where it began, as if it
    // had never been chained: silenced while nothing of it has been heard yet, so that the source before
    // it plays out, else cut off. Harmless for a
    // source the output no longer carries.
    virtual void release(const OutputSource& source) = 0;

    // Queues `next`, of the same format, to play right after the current source's last frame in this
    // segment. False when no segment runs, the current source has already given its last frame, or
    // another source is queued.
    virtual bool chain(OutputSource& next) = 0;

    // Begins a segment at frame 0 that sounds once `previous` (another output of this device) has
    // drained: the server takes it and fills it now, holding it silent, and it starts the moment
    // previous's last frame is known to be played (the server's drain answer or its clock). For a follower of
    // another format, where no chain() is possible. Releasing either output first unlinks them (the
    // follower's source is told unchained()). False when previous has no running segment, has drained, or has
    // a follower.
    virtual bool startAfter(Output& previous) = 0;

    // Whether `source` is the one playing on this output (or the one it was made for) or is chained to
    // follow it. A stream whose output has moved on to its follower needs an output of its own.
    virtual bool carries(const OutputSource& source) const = 0;

    // Frames of this segment the device has played: what is being heard, not what was pulled ahead.
    // Never more than was pulled; exactly all of it once drained(). Counts on across chained sources.
    virtual std::uint64_t played() const = 0;

    // The last source ended and everything pulled has been heard.
    virtual bool drained() const = 0;

    // The server went away or refused the segment; nothing more plays until the next start().
    virtual bool failed() const = 0;

    // Called by the stream's worker (no lock held) after it added decoded frames: an output that found the
    // buffer empty writes now instead of waiting for the server's next request.
    virtual void dataArrived() = 0;
};

// The device Init opens; it makes one Output per stream.
class OutputDevice {
  public:
    virtual ~OutputDevice() = default;

    // Connects to the device. Blocks until it is ready or refused (bounded, a few seconds). Returns false
    // when there is no sound server or device.
    virtual bool open() = 0;

    // Before a play: true when connected, else tries once to connect again (bounded, a few seconds), so that
    // the engine recovers when the server comes back.
    virtual bool ensureConnected() = 0;

    // Disconnects; every Output it made must be destroyed before.
    virtual void close() = 0;

    // An output for a stream of `format` that pulls from `source`; no server traffic until start(). Shared:
    // a stream chained to follow another plays on the same output.
    virtual std::shared_ptr<Output> createOutput(AudioFormat format, OutputSource& source) = 0;
};

}  // namespace quillfen::engine
