/*
 * Turns byte positions of a stream into a bar value and two time texts for the view. setLength has
 * to run before show for each stream, because show places the bar with the scale stored there.
 */
#include "playback/Progress.h"

#include <utility>

#include "playback/PlayerView.h"
#include "playback/TimeText.h"

namespace quillfen {

ProgressDisplay::ProgressDisplay(AudioEngine& engine, PlayerView& view, QString timeSeparator)
    : engine_(engine), view_(view), timeSeparator_(std::move(timeSeparator)) {}

void ProgressDisplay::setLength(std::uint64_t lengthBytes) {
    scale_ = BarScale::forLength(lengthBytes);
    view_.setBarRange(0, scale_.maximum());
}

void ProgressDisplay::show(StreamHandle stream, std::uint64_t position, std::uint64_t length) {
    // No stream (a failed load) reads as the error value, which is no place to draw.
    const bool known = position != kEngineError && length != kEngineError;
    view_.setBarPosition(known ? scale_.toBar(position) : 0);
    const double elapsed = known ? engine_.ChannelBytes2Seconds(stream, position) : 0.0;
    const double total = known ? engine_.ChannelBytes2Seconds(stream, length) : 0.0;
    // timeText takes a fraction of a day, hence seconds over 86400: 90 s becomes 00:01:30 with a
    // colon as separator.
    view_.setTimeTexts(timeText(elapsed / 86400.0, timeSeparator_),
                       timeText(total / 86400.0, timeSeparator_));
}

}  // namespace quillfen
