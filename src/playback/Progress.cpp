#include "playback/PlaybackController.h"
#include "playback/PlayerView.h"
#include "playback/TimeText.h"

namespace quillfen {

void PlaybackController::Timer1Timer() {
    if (PlayState_ != PlayState::Playing) return;
    // Whatever the tick changes (an advance, a new track, a failed load) is signalled when it ends.
    const Notifier notify(*this);

    // The end is recognised only by exact equality; the engine guarantees it once a stream has played out.
    std::uint64_t position = engine_.ChannelGetPosition(Stream, kPosByte);
    std::uint64_t length = engine_.ChannelGetLength(Stream, kPosByte);
    if (position == length) {
        TrackIndex = view_.itemIndex();
        if (TrackIndex >= view_.entryCount() - 1) return;  // the last entry: the display keeps its values
        ++TrackIndex;
        advanceTo(TrackIndex);
        position = engine_.ChannelGetPosition(Stream, kPosByte);
        length = engine_.ChannelGetLength(Stream, kPosByte);
    }

    showProgress(position, length);
}

void PlaybackController::showProgress(std::uint64_t position, std::uint64_t length) {
    view_.setBarPosition(barScale_.toBar(position));
    const double elapsed = engine_.ChannelBytes2Seconds(Stream, position);
    const double total = engine_.ChannelBytes2Seconds(Stream, length);
    view_.setTimeTexts(timeText(elapsed / 86400.0, timeSeparator_),
                       timeText(total / 86400.0, timeSeparator_));
}

void PlaybackController::seekToBar(int barValue) { seek(barScale_.toBytes(barValue)); }

void PlaybackController::seek(std::uint64_t bytes) {
    const Notifier notify(*this);
    if (!engine_.ChannelSetPosition(Stream, bytes, kPosByte)) return;
    // A stream that played out has stopped; moved back while the player says Playing, it must sound again
    // rather than sit silent with no progress and no advance. A playing stream takes this as a no-op.
    if (PlayState_ == PlayState::Playing) engine_.ChannelPlay(Stream, false);
    const std::uint64_t now = position();
    // Shown at once, not at the next tick: paused there is none, and the media controls report it.
    showProgress(now, length());
    jumpedTo_ = now;
}

}  // namespace quillfen
