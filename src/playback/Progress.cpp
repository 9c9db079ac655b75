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
    gapless_.tick(Stream, position, length);
    if (position == length) {
        TrackIndex = view_.itemIndex();
        if (TrackIndex >= view_.entryCount() - 1) {
            // The list has played out: nothing starts by itself any more, and Play starts the selection.
            PlayState_ = PlayState::Stopped;
            streamCommand_ = PlayState::Stopped;
            return;  // the display keeps its values
        }
        ++TrackIndex;
        advanceTo(TrackIndex);
        position = engine_.ChannelGetPosition(Stream, kPosByte);
        length = engine_.ChannelGetLength(Stream, kPosByte);
    } else if (engine_.ChannelOutputLost(Stream)) {
        // Play resumes it there once a server answers again; the display shows where it stopped.
        holdLostOutput();
    }

    showProgress(position, length);
}

void PlaybackController::showProgress(std::uint64_t position, std::uint64_t length) {
    // No stream (a failed load) reads as the error value, which is no place to draw.
    const bool known = position != kEngineError && length != kEngineError;
    view_.setBarPosition(known ? barScale_.toBar(position) : 0);
    const double elapsed = known ? engine_.ChannelBytes2Seconds(Stream, position) : 0.0;
    const double total = known ? engine_.ChannelBytes2Seconds(Stream, length) : 0.0;
    view_.setTimeTexts(timeText(elapsed / 86400.0, timeSeparator_),
                       timeText(total / 86400.0, timeSeparator_));
}

void PlaybackController::seekToBar(int barValue) { seek(barScale_.toBytes(barValue)); }

void PlaybackController::seek(std::uint64_t bytes) {
    const Notifier notify(*this);
    gapless_.drop();
    if (!engine_.ChannelSetPosition(Stream, bytes, kPosByte)) return;
    // A stream that played out has stopped; moved back while the player says Playing, it must sound again
    // rather than sit silent with no progress and no advance. A playing stream takes this as a no-op.
    if (PlayState_ == PlayState::Playing) engine_.ChannelPlay(Stream, false);
    const std::uint64_t now = position();
    // Paused or playing, the labels show where the sound goes on from, at once: paused there is no tick,
    // and the media controls report it. Play from Stopped starts afresh.
    if (PlayState_ != PlayState::Stopped) showProgress(now, length());
    jumpedTo_ = now;
}

}  // namespace quillfen
