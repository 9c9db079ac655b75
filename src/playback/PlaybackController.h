#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "playback/AudioEngine.h"
#include "playback/BarScale.h"

namespace quillfen {

class PlayerView;

enum class PlayState : std::uint8_t { Stopped = 0, Playing = 1, Paused = 2 };

// The player's state machine: which file is current, whether it plays, and what the transport buttons,
// the track list and the 30 ms tick do. Runs on the GUI thread; knows the window only as a PlayerView.
class PlaybackController {
  public:
    PlaybackController(AudioEngine& engine, PlayerView& view, QString timeSeparator);

    // Loads CurrentFile when not paused, then plays or resumes it.
    void Player();
    void Button1Click();  // Play
    void Button2Click();  // Pause
    void Button3Click();  // Stop
    void Button4Click();  // Next
    void ListBox1Click();
    void ListBox1DblClick();

    // Progress, end of track and the advance.
    void Timer1Timer();
    // The user moved the bar to `barValue`.
    void ScrollBar1Scroll(int barValue);

    // Stops all output and releases the engine (the window is closing).
    void release();

    PlayState playState() const { return PlayState_; }
    const std::string& currentFile() const { return CurrentFile; }
    StreamHandle stream() const { return Stream; }
    const BarScale& barScale() const { return barScale_; }

  private:
    void selectAndPlay(int index);
    // The output went away under the playing track: holds it paused where it was heard and says so once.
    void holdLostOutput();
    PlayState loadedStreamState();
    // The bar and both labels for a stream position; an engine error value is shown as the start.
    void showProgress(std::uint64_t position, std::uint64_t length);

    AudioEngine& engine_;
    PlayerView& view_;
    const QString timeSeparator_;

    PlayState PlayState_ = PlayState::Stopped;
    std::string CurrentFile;
    StreamHandle Stream = 0;
    std::int32_t TrackIndex = 0;

    // What the loaded stream was last told to do, so that a failed load can tell the truth about it.
    PlayState streamCommand_ = PlayState::Stopped;
    // The file the loaded stream was made from: the caption names what sounds, not what is selected.
    std::string streamFile_;
    BarScale barScale_;
};

// The file-name part of a path: the bytes after its last '/'.
std::string fileNamePart(const std::string& path);
// A regular file, or a link to one.
bool fileExists(const std::string& path);

}  // namespace quillfen
