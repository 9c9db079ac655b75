#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/api/AudioEngine.h"
#include "playback/BarScale.h"
#include "playback/GaplessAdvance.h"
#include "playback/Progress.h"

namespace quillfen {

class PlayerView;

enum class PlayState : std::uint8_t { Stopped = 0, Playing = 1, Paused = 2 };

// The player's state machine and the one owner of playback state: which file is current, whether it
// plays, and what the transport buttons, the bar, the track list and the 30 ms tick do. Runs on the GUI
// thread; knows the window only as a PlayerView. Everything else learns of playback from its signals,
// each emitted once a command or tick has finished, so that a listener never sees a half-made change.
class PlaybackController : public QObject {
    Q_OBJECT
  public:
    PlaybackController(AudioEngine& engine, PlayerView& view, QString timeSeparator);

    // Loads CurrentFile when not paused, then plays or resumes it.
    void Player();
    // What the transport buttons do.
    void play();
    void pause();
    void stop();
    void next();
    void ListBox1Click();
    void ListBox1DblClick();

    // Progress, end of track and the advance.
    void Timer1Timer();
    // The user moved the bar to `barValue`: seeks there.
    void seekToBar(int barValue);
    // Seeks the loaded stream to `bytes` (clamped to its length) in any state, and shows where it went.
    void seek(std::uint64_t bytes);

    // Stops all output and releases the engine (the window is closing); later commands are refused.
    void release();
    bool released() const { return released_; }

    PlayState playState() const { return PlayState_; }
    const std::string& currentFile() const { return CurrentFile; }
    StreamHandle stream() const { return Stream; }
    // The file the loaded stream was made from; empty without one.
    const std::string& loadedFile() const { return loadedFile_; }
    const BarScale& barScale() const { return progress_.scale(); }
    const GaplessAdvance& gapless() const { return gapless_; }

    // The loaded stream's position (what is heard) and length in bytes; 0 without a stream.
    std::uint64_t position() const;
    std::uint64_t length() const;
    // Bytes of the loaded stream as seconds, as the time labels count them, and back (nearest frame).
    double seconds(std::uint64_t bytes) const;
    std::uint64_t bytesAt(double seconds) const;

  signals:
    void stateChanged(quillfen::PlayState state);
    // Another stream was loaded (or none is, after a failed load); stream() and loadedFile() tell which.
    void trackLoaded(quillfen::StreamHandle stream);
    void lengthChanged(std::uint64_t bytes);
    // The position jumped to `bytes`: a seek, a Stop (back to the start) or a restart of the same file.
    void seeked(std::uint64_t bytes);
    // The tick moved on to entry `index` at the end of a track, before loading it.
    void advanced(int index);

  private:
    void selectAndPlay(int index);
    // The selected entry becomes CurrentFile and is shown in the status line.
    void chooseSelected();
    // The same, then it plays from its start.
    void playSelected();
    // The tick's advance at the end of a track, to entry `index`.
    void advanceTo(int index);
    // The output went away under the playing track: holds it paused where it was heard and says so once.
    void holdLostOutput();
    PlayState loadedStreamState();

    // Held through a command: signals, when the outermost command ends, what it changed.
    class Notifier {
      public:
        explicit Notifier(PlaybackController& controller);
        ~Notifier();
        Notifier(const Notifier&) = delete;
        Notifier& operator=(const Notifier&) = delete;

      private:
        PlaybackController& c_;
        const bool outermost_;
        const PlayState state_;
        const StreamHandle stream_;
    };

    AudioEngine& engine_;
    PlayerView& view_;

    PlayState PlayState_ = PlayState::Stopped;
    std::string CurrentFile;
    StreamHandle Stream = 0;
    std::int32_t TrackIndex = 0;

    // What the loaded stream was last told to do, so that a failed load can tell the truth about it.
    PlayState streamCommand_ = PlayState::Stopped;
    ProgressDisplay progress_;
    // The next track, opened and queued shortly before the end; dropped by every user action.
    GaplessAdvance gapless_;
    // The file the loaded stream was made from: the caption names what sounds, not what is selected.
    std::string loadedFile_;
    bool released_ = false;

    int commandDepth_ = 0;
    // What the running command did that is signalled at its end: an advance, a jump of the position.
    std::optional<int> advancedTo_;
    std::optional<std::uint64_t> jumpedTo_;
};

}  // namespace quillfen
