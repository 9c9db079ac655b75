#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Decoder.h"

namespace quillfen::engine {

// A stretch of what the device heard in one format, the samples exactly as the stream sent them.
struct HeardRun {
    AudioFormat format;
    std::vector<std::byte> bytes;
};

// A device whose clock the caller moves: tests and benchmarks use it instead of a sound card.
// Thread-safe; the engine's threads feed it, the test thread advances it.
class VirtualDevice {
  public:
    virtual ~VirtualDevice() = default;

    // Plays `frames` frames of the device clock: the stream that is playing consumes them (decoding on
    // demand, so this blocks until the samples are there or the stream has ended); a paused or stopped
    // stream consumes nothing. Returns the frames that were really played.
    virtual std::uint64_t advance(std::uint64_t frames) = 0;

    // Every sample heard since the stream last started from its beginning (interleaved, at the stream's own
    // rate and channel count), and forgets them. With several streams playing, each advance appends their
    // samples one stream after the other. As 16 bits: a 16-bit stream's own samples, deeper ones cut to
    // their top 16 bits, float rounded and clipped.
    virtual std::vector<std::int16_t> takeHeard() = 0;

    // The same, as the streams sent them: one run per change of format, in the order heard.
    virtual std::vector<HeardRun> takeHeardRuns() = 0;

    // While false, Init and ChannelPlay fail as with no sound server. Turning it off while a stream plays
    // (or is paused, or waits to follow another) acts like the server going away between two calls: every
    // started stream fails and stops where it was heard, and a ChannelPlay after it is back on continues
    // from there.
    virtual void setAvailable(bool available) = 0;

    // Whether advance() keeps the heard samples for takeHeard (on by default; benchmarks turn it off).
    virtual void setKeepHeard(bool keep) = 0;

    // The habits of real sound servers, for tests of what the engine makes of them.

    // Whether the device answers the drain of a stream whose last frame was pulled (on by default): the
    // stream then ends the moment its last frame is heard, and a follower of another format sounds right
    // after it in the same advance. Off, as PipeWire while a corked stream waits on the sink: only the
    // stream's clock, read at the start of the next advance, tells that it ended.
    virtual void setDrainAnswered(bool answered) = 0;

    // Frames of device time in which a stream plays nothing after it starts or is let sound (a server that
    // starts a stream one graph cycle late); 0 by default.
    virtual void setStartDelay(std::uint64_t frames) = 0;

    // Whether advance() plays only what is decoded, as a server does when a decoder falls behind (off by
    // default: it waits for the decoder, so that what is heard does not depend on the machine's speed).
    virtual void setUnderruns(bool underruns) = 0;

    // Whether the engine is to treat this device as a server that leaves a gap between two outputs and
    // resamples: seams between rates or channel counts fade. Off by default, so that every sample of a
    // follower of another format is heard as the file holds it, as here it can be.
    virtual void setGapsBetweenOutputs(bool gaps) = 0;

    // A turn of the device clock in which no stream is given its cycle (a loaded server missing cycles):
    // time passes and the clocks are read, but nothing is consumed or heard.
    virtual void missCycle() = 0;

    // How often an output waiting to follow another of another format was told that the leader's last
    // frame was pulled: a real server's sink then plays in fine blocks until the follower sounds. This
    // device plays nothing ahead, so it only counts.
    virtual std::uint64_t turnsNear() const = 0;
};

std::shared_ptr<VirtualDevice> createVirtualDevice();

}  // namespace quillfen::engine
