#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace quillfen::engine {

// A device whose clock the caller moves: tests and benchmarks use it instead of a sound card.
// Thread-safe; the engine's threads feed it, the test thread advances it.
class VirtualDevice {
  public:
    virtual ~VirtualDevice() = default;

    // Plays `frames` frames of the device clock: the stream that is playing consumes them (decoding on
    // demand, so this blocks until the samples are there or the stream has ended); a paused or stopped
    // stream consumes nothing. Returns the frames that were really played.
    virtual std::uint64_t advance(std::uint64_t frames) = 0;

    // Every sample heard since the stream last started from its beginning (interleaved int16 at the
    // stream's own rate and channel count), and forgets them. With several streams playing, each advance
    // appends their samples one stream after the other.
    virtual std::vector<std::int16_t> takeHeard() = 0;

    // While false, Init and ChannelPlay fail as with no sound server. Turning it off while a stream plays
    // acts like the server going away: the stream stops where it was heard, and a ChannelPlay after it is
    // back on continues from there.
    virtual void setAvailable(bool available) = 0;

    // Whether advance() keeps the heard samples for takeHeard (on by default; benchmarks turn it off).
    virtual void setKeepHeard(bool keep) = 0;
};

std::shared_ptr<VirtualDevice> createVirtualDevice();

}  // namespace quillfen::engine
