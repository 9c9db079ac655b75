#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/Decoder.h"
#include "engine/Output.h"

namespace quillfen::engine {

// The device work a SegmentChain asks of the output that owns it. Every hook runs with the output's lock
// held (the one lock all outputs of a device share) and may read the chain that called it, not change it.
class SegmentDevice {
  public:
    // Frames of this segment the device has played by its clock; nullopt when it cannot tell now.
    virtual std::optional<std::uint64_t> clockFrames() const = 0;
    // Nothing more will be pulled: the device plays out what it holds, and its drain answer or its clock
    // tells the chain the end (drainAnswered, heardTo). The chain asks it when a release cuts the segment
    // short; after a pull that made the chain draining, the output asks it itself.
    virtual void drain() = 0;
    // The frames pulled from segment frame `frame` on are not to be heard: the device silences what it
    // still holds of them.
    virtual void silenceFrom(std::uint64_t frame) = 0;
    // The segment held silent behind another output's is next: the leader's last frame was pulled, so its
    // end is at most the leader's buffered frames away. A device that plays ahead in large blocks makes
    // them fine enough to start this one right behind that end.
    virtual void turnNear() = 0;
    // The segment held silent behind another output's has its turn: the device lets it sound from now.
    virtual void sound() = 0;
    // The segment is over: the device drops its server stream and what it queued.
    virtual void stopDevice() = 0;
    // Whether the device leaves a gap between one output's end and the next one's start and resamples a
    // stream of another rate: a seam between rates or channel counts then fades (see follow).
    virtual bool gapsBetweenOutputs() const = 0;

  protected:
    ~SegmentDevice() = default;
};

// The bookkeeping of one output's segment, the same for every device: the source that plays now, the one
// chained to follow it in the same server stream, the one it followed (until that is heard to its end),
// the follower of another format on another output that sounds when this segment has drained, the
// frames pulled and played, and the end. The output does the device work through SegmentDevice.
//
// Locking: every method but played/drained/failed runs with the output's lock held, on whichever thread
// holds it (the caller's control thread, libpulse's main loop, the virtual device's advance); the chains
// of one device link to each other under that same lock. The three readers are lock-free.
class SegmentChain {
  public:
    SegmentChain(SegmentDevice& device, AudioFormat format, OutputSource& source)
        : device_(device), format_(format), current_(&source) {}
    SegmentChain(const SegmentChain&) = delete;
    SegmentChain& operator=(const SegmentChain&) = delete;
    // The owner calls stop() under its lock before: a chain still linked to another would be left dangling.
    ~SegmentChain() = default;

    // A new segment begins: the counts start at 0 and nothing is failed or ended; the source is the one
    // the chain was made for or last played. Call after stop().
    void begin();

    // Ends the segment: the device drops its stream (SegmentDevice::stopDevice), the source this one
    // followed is handed on, the leader unlinked, and a follower waiting on this segment stopped and told
    // unchained(). Harmless when no segment runs.
    void stop();

    // The device went away or refused the segment: failed() from now until the next begin().
    void fail() { failed_ = true; }

    // Whether this segment may lead a follower on another output: it runs, has neither failed nor ended,
    // and nothing is chained or following yet.
    bool canLead() const;

    // This segment, just begun and held silent, sounds once `leader` (another output's, of this device)
    // has been heard to its end; its device hears turnNear() once the leader's last frame is pulled. The
    // caller has checked leader.canLead(). Where the two differ in rate or channels the server leaves a
    // gap between them (a few samples, or a graph cycle) and resamples one of them, so no sample is heard
    // as the file holds it anyway: the leader's last frames fade out (when none of them was pulled yet)
    // and this segment's first frames fade in, 3 ms each, so that the gap is no click. Between sample
    // formats alone both are sent as they are.
    void follow(SegmentChain& leader);

    // Output::chain: queues `next` behind the current source. False when no segment runs, it failed, its
    // last frame was pulled, it waits behind a leader, or something is queued or following already.
    bool chain(OutputSource& next);

    // Output::carries.
    bool carries(const OutputSource& source) const { return &source == current_ || &source == next_; }

    // Output::release: see its contract. Stops the segment (stop()) when `source` is the current one and
    // not a chained source of which nothing was heard yet; that one is silenced (SegmentDevice::silenceFrom)
    // and the one before it plays out.
    void release(const OutputSource& source);

    // Pulls up to `frames` frames (of the format's own samples) into `out`, from the current source and on
    // into the chained one when the current gives its last frame; waits for the decoder first when
    // `waitForDecoder` (virtual device only). Returns the frames pulled. Once the last source has given its
    // last frame draining() is true: the caller hands the device what was pulled, then drains it. Nothing is
    // pulled while draining.
    std::size_t pull(std::byte* out, std::size_t frames, bool waitForDecoder);

    // A reading of the device's clock: `frames` of this segment were heard. played() moves on to it, never
    // back (a fresh report may lag the last) and never beyond what was pulled. Const: it changes nothing
    // but that count, so an output's const played() may read the clock.
    void clockAt(std::uint64_t frames) const;

    // The device's clock, read when the end is due, says `frames` were heard: as clockAt, and a draining
    // segment whose every frame was heard ends.
    void heardTo(std::uint64_t frames);

    // The device answered the drain: everything pulled was heard, the segment ends.
    void drainAnswered() {
        if (draining_ && !drained_) end();
    }

    bool live() const { return live_; }
    bool draining() const { return draining_; }
    bool waitsForLeader() const { return leader_ != nullptr; }
    std::uint64_t pulled() const { return pulled_; }
    // The follower of this segment's end, null when none.
    SegmentDevice* follower() const { return follower_ != nullptr ? &follower_->device_ : nullptr; }
    // The leader this segment waits behind, null when none.
    SegmentDevice* leader() const { return leader_ != nullptr ? &leader_->device_ : nullptr; }

    // Lock-free: Output::played, drained, failed.
    std::uint64_t played() const { return played_.load(); }
    bool drained() const { return drained_.load(); }
    bool failed() const { return failed_.load(); }

  private:
    // Forgets the segment's links and counts without touching the device.
    void reset();
    // The last frame was heard: played() is everything pulled, the segment has drained and its follower
    // sounds.
    void end();
    // The leader has been heard to its end: this segment sounds from its first frame.
    void leaderEnded();
    // Whether the device's clock has played segment frame `frame` (true when it cannot tell).
    bool heard(std::uint64_t frame) const;
    // Whether a seam with `other` (leading or following this segment) fades.
    bool fadesWith(const SegmentChain& other) const;
    // Fades the `count` frames at `frames`, pulled from segment frame `first` on, where they lie in this
    // segment's first 3 ms (when it fades in) or within 3 ms of the current source's end, `left` frames
    // away before they were pulled (0: no fade-out).
    void fade(std::byte* frames, std::size_t count, std::uint64_t first, std::uint64_t left) const;

    SegmentDevice& device_;
    const AudioFormat format_;
    OutputSource* current_;
    OutputSource* next_ = nullptr;      // chained to follow current_
    OutputSource* previous_ = nullptr;  // the one current_ followed in this segment, not yet handed on
    std::uint64_t currentStart_ = 0;    // segment frame where current_ began
    SegmentChain* leader_ = nullptr;    // this segment sounds when the leader's has drained
    SegmentChain* follower_ = nullptr;  // sounds when this segment has drained
    std::uint64_t pulled_ = 0;          // frames pulled in this segment
    bool live_ = false;                 // begun and not stopped
    bool draining_ = false;             // the last frame was pulled
    bool fadesIn_ = false;              // follows a leader of another rate or channel count
    bool fadesOut_ = false;             // its follower came before the current source's last 3 ms were pulled
    mutable std::atomic<std::uint64_t> played_{0};
    std::atomic<bool> drained_{false};
    std::atomic<bool> failed_{false};
};

}  // namespace quillfen::engine
