#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/EngineError.h"
#include "playback/AudioEngine.h"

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

// The engine on the real sound server (libpulse; PulseAudio or PipeWire).
std::unique_ptr<AudioEngine> createPulseEngine();

// The engine on a virtual device; the device outlives nothing it does not own.
std::unique_ptr<AudioEngine> createVirtualEngine(std::shared_ptr<VirtualDevice> device);
std::shared_ptr<VirtualDevice> createVirtualDevice();

// What went wrong in the last call of an engine made here that failed (EngineError::None after one that
// succeeded); EngineError::None for any other AudioEngine.
EngineError lastEngineError(const AudioEngine& engine);

}  // namespace quillfen::engine
