#include "playback/PlaybackController.h"
#include "playback/PlayerView.h"
#include "playback/TimeText.h"

namespace quillfen {

void PlaybackController::Timer1Timer() {
    if (PlayState_ != PlayState::Playing) return;

    // The end is recognised only by exact equality; the engine guarantees it once a stream has played out.
    std::uint64_t position = engine_.ChannelGetPosition(Stream, kPosByte);
    std::uint64_t length = engine_.ChannelGetLength(Stream, kPosByte);
    if (position == length) {
        TrackIndex = view_.itemIndex();
        if (TrackIndex >= view_.entryCount() - 1) return;  // the last entry: the display keeps its values
        ++TrackIndex;
        selectAndPlay(TrackIndex);
        position = engine_.ChannelGetPosition(Stream, kPosByte);
        length = engine_.ChannelGetLength(Stream, kPosByte);
    } else if (engine_.ChannelOutputLost(Stream)) {
        // Play resumes it there once a server answers again; the display shows where it stopped.
        holdLostOutput();
    }

    view_.setBarPosition(barScale_.toBar(position));
    const double elapsed = engine_.ChannelBytes2Seconds(Stream, position);
    const double total = engine_.ChannelBytes2Seconds(Stream, length);
    view_.setTimeTexts(timeText(elapsed / 86400.0, timeSeparator_),
                       timeText(total / 86400.0, timeSeparator_));
}

void PlaybackController::ScrollBar1Scroll(int barValue) {
    engine_.ChannelSetPosition(Stream, barScale_.toBytes(barValue), kPosByte);
    // A stream that played out has stopped; moved back while the player says Playing, it must sound again
    // rather than sit silent with no progress and no advance. A playing stream takes this as a no-op.
    if (PlayState_ == PlayState::Playing) engine_.ChannelPlay(Stream, false);
}

}  // namespace quillfen
