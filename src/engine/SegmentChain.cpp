#include "engine/SegmentChain.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <utility>

namespace quillfen::engine {

namespace {

// The fade on either side of a seam between rates: a raised cosine over 3 ms. Over this length its slope
// adds at most a few percent to a tone's own largest step, and what sits near zero is short enough that
// the seam stays well under a millisecond of near-silence.
constexpr double kSeamFadeSeconds = 0.003;

std::uint64_t seamFadeFrames(const AudioFormat& format) {
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(format.rate * kSeamFadeSeconds));
}

// 0 at the seam, 1 at `length` frames from it.
double fadeGain(std::uint64_t fromSeam, std::uint64_t length) {
    return 0.5 -
           0.5 * std::cos(std::numbers::pi * static_cast<double>(fromSeam) / static_cast<double>(length));
}

template <typename Sample>
void scaleSamples(std::byte* at, unsigned count, double gain) {
    for (unsigned i = 0; i < count; ++i, at += sizeof(Sample)) {
        Sample sample;
        std::memcpy(&sample, at, sizeof sample);
        if constexpr (std::is_floating_point_v<Sample>)
            sample = static_cast<Sample>(sample * gain);
        else
            sample = static_cast<Sample>(std::llround(static_cast<double>(sample) * gain));
        std::memcpy(at, &sample, sizeof sample);
    }
}

// One frame's samples times `gain` (0 to 1, so nothing overflows), in the frame's own sample format.
void scaleFrame(std::byte* frame, const AudioFormat& format, double gain) {
    switch (format.sample) {
        case SampleFormat::S16:
            scaleSamples<std::int16_t>(frame, format.channels, gain);
            break;
        case SampleFormat::S32:
            scaleSamples<std::int32_t>(frame, format.channels, gain);
            break;
        case SampleFormat::F32:
            scaleSamples<float>(frame, format.channels, gain);
            break;
        case SampleFormat::S24:
            for (unsigned i = 0; i < format.channels; ++i, frame += 3) {
                const auto byte = [&](int k) { return static_cast<std::uint32_t>(frame[k]); };
                // Sign-extended from its 24 bits.
                const auto sample =
                    static_cast<std::int32_t>((byte(0) | byte(1) << 8 | byte(2) << 16) << 8) >> 8;
                const auto scaled =
                    static_cast<std::uint32_t>(std::llround(static_cast<double>(sample) * gain));
                for (int k = 0; k < 3; ++k) frame[k] = static_cast<std::byte>(scaled >> (8 * k));
            }
            break;
    }
}

}  // namespace

void SegmentChain::begin() {
    reset();
    live_ = true;
    failed_ = false;
}

void SegmentChain::stop() {
    device_.stopDevice();
    reset();
}

void SegmentChain::reset() {
    live_ = false;
    draining_ = false;
    fadesIn_ = false;
    fadesOut_ = false;
    pulled_ = 0;
    played_ = 0;
    drained_ = false;
    currentStart_ = 0;
    if (previous_ != nullptr) std::exchange(previous_, nullptr)->handedOn();
    if (leader_ != nullptr) std::exchange(leader_, nullptr)->follower_ = nullptr;
    if (SegmentChain* follower = std::exchange(follower_, nullptr)) {
        follower->leader_ = nullptr;
        follower->stop();
        follower->current_->unchained();
    }
}

bool SegmentChain::canLead() const {
    return live_ && !drained_ && !failed_ && next_ == nullptr && follower_ == nullptr;
}

void SegmentChain::follow(SegmentChain& leader) {
    leader_ = &leader;
    leader.follower_ = this;
    fadesIn_ = fadesWith(leader);
    // Only a whole fade: one begun part-way would step from full level to the middle of it.
    leader.fadesOut_ = fadesIn_ && leader.current_->framesLeft() >= seamFadeFrames(leader.format_);
    if (leader.draining_) device_.turnNear();
}

bool SegmentChain::chain(OutputSource& next) {
    if (!live_ || failed_ || draining_ || leader_ != nullptr || next_ != nullptr || follower_ != nullptr)
        return false;
    next_ = &next;
    return true;
}

void SegmentChain::release(const OutputSource& source) {
    if (&source == next_) {
        next_ = nullptr;
    } else if (&source == previous_) {
        previous_ = nullptr;  // gone: a follower let go now has nothing to fall back to
    } else if (&source != current_) {
        return;
    } else if (live_ && previous_ != nullptr && !heard(currentStart_)) {
        // Nothing of it was heard: the segment ends where it began, as if nothing had been chained.
        device_.silenceFrom(currentStart_);
        current_ = std::exchange(previous_, nullptr);
        if (OutputSource* unchained = std::exchange(next_, nullptr)) unchained->unchained();
        if (!draining_) {
            draining_ = true;
            device_.drain();
        }
    } else {
        if (OutputSource* unchained = std::exchange(next_, nullptr)) unchained->unchained();
        // Let go just as its last frame was heard, before the end was told: the follower sounds. What
        // played() last said counts too, since a fresh clock reading may lag it.
        if (follower_ != nullptr && draining_ && !drained_ &&
            std::max(played_.load(), device_.clockFrames().value_or(0)) >= pulled_)
            end();
        stop();
    }
}

std::size_t SegmentChain::pull(std::byte* out, std::size_t frames, bool waitForDecoder) {
    std::size_t total = 0;
    while (live_ && !draining_ && total < frames) {
        const std::size_t want = frames - total;
        if (waitForDecoder) current_->waitReady(want);
        bool ended = false;
        std::byte* into = out + total * format_.sampleFrameBytes();
        const std::uint64_t left = fadesOut_ && follower_ != nullptr ? current_->framesLeft() : 0;
        const std::size_t got = current_->pull(into, want, ended);
        fade(into, got, pulled_, left);
        total += got;
        pulled_ += got;
        if (ended && next_ != nullptr) {
            // The chained source's first frame goes right behind the last one, in the same stream.
            if (previous_ != nullptr) previous_->handedOn();
            previous_ = std::exchange(current_, std::exchange(next_, nullptr));
            currentStart_ = pulled_;
            current_->begins(pulled_);
        } else if (ended) {
            draining_ = true;
            if (follower_ != nullptr) follower_->device_.turnNear();
        } else if (got < want) {
            break;
        }
    }
    return total;
}

void SegmentChain::clockAt(std::uint64_t frames) const {
    // Every writer holds the output's lock: the atomic is only for the lock-free readers.
    const std::uint64_t heard = std::min(frames, pulled_);
    if (heard > played_.load()) played_ = heard;
}

void SegmentChain::heardTo(std::uint64_t frames) {
    clockAt(frames);
    if (draining_ && !drained_ && frames >= pulled_) end();
}

void SegmentChain::end() {
    played_ = pulled_;
    drained_ = true;
    if (SegmentChain* follower = std::exchange(follower_, nullptr)) follower->leaderEnded();
}

void SegmentChain::leaderEnded() {
    leader_ = nullptr;
    device_.sound();
    current_->begins(0);
}

bool SegmentChain::fadesWith(const SegmentChain& other) const {
    return device_.gapsBetweenOutputs() &&
           (other.format_.rate != format_.rate || other.format_.channels != format_.channels);
}

void SegmentChain::fade(std::byte* frames, std::size_t count, std::uint64_t first, std::uint64_t left) const {
    const std::uint64_t length = seamFadeFrames(format_);
    const bool in = fadesIn_ && first < length;
    const bool out = left > 0 && left <= count + length;
    if (!in && !out) return;
    for (std::size_t i = 0; i < count; ++i) {
        double gain = 1.0;
        if (in && first + i < length) gain *= fadeGain(first + i, length);
        // Frames after this one to the source's end.
        if (out && i < left && left - 1 - i < length) gain *= fadeGain(left - 1 - i, length);
        if (gain < 1.0) scaleFrame(frames + i * format_.sampleFrameBytes(), format_, gain);
    }
}

bool SegmentChain::heard(std::uint64_t frame) const {
    const auto frames = device_.clockFrames();
    return !frames || *frames > frame;
}

}  // namespace quillfen::engine
