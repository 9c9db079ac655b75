#pragma once

#include <QString>
#include <cstdint>

#include "engine/api/AudioEngine.h"
#include "playback/BarScale.h"

namespace quillfen {

class PlayerView;

// What the position bar and the two time labels show of the loaded stream: the bar's scale for its
// length, and the bar and both labels for a position. GUI thread; the playback controller drives it.
class ProgressDisplay {
  public:
    ProgressDisplay(AudioEngine& engine, PlayerView& view, QString timeSeparator);

    // A stream started: the bar's scale and range follow its length in bytes.
    void setLength(std::uint64_t lengthBytes);
    // The bar and both labels for a position of `stream`; an engine error value (no stream, after a
    // failed load) shows as the start.
    void show(StreamHandle stream, std::uint64_t position, std::uint64_t length);

    const BarScale& scale() const { return scale_; }

  private:
    AudioEngine& engine_;
    PlayerView& view_;
    const QString timeSeparator_;
    BarScale scale_;
};

}  // namespace quillfen
