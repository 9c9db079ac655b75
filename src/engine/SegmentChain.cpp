#include "engine/SegmentChain.h"

#include <algorithm>
#include <utility>

namespace quillfen::engine {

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
        const std::size_t got = current_->pull(out + total * format_.sampleFrameBytes(), want, ended);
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

bool SegmentChain::heard(std::uint64_t frame) const {
    const auto frames = device_.clockFrames();
    return !frames || *frames > frame;
}

}  // namespace quillfen::engine
