#pragma once

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/api/AudioEngine.h"
#include "playback/BarScale.h"
#include "playback/GaplessAdvance.h"
#include "playback/Progress.h"

namespace quillfen {

class PlayerView;

enum class PlayState : std::uint8_t { Stopped = 0, Playing = 1, Paused = 2 };

// How long a load waits for its workers (the existence test, the open) before the status line names the
// file waited for, and before it gives the file up as one that cannot be loaded.
struct LoadWaitBounds {
    std::chrono::milliseconds notice{500};
    std::chrono::milliseconds giveUp{8000};
};

// The player's state machine and the one owner of playback state: which file is current, whether it
// plays, and what the transport buttons, the bar, the track list and the 30 ms tick do. Runs on the GUI
// thread; knows the window only as a PlayerView. Everything else learns of playback from its signals,
// each emitted once a command or tick has finished, so that a listener never sees a half-made change.
//
// A load never blocks the thread: the existence test and the open run on workers, and the command that
// loads completes when their answers come, the event loop running meanwhile. What the user does while it
// waits: Play is ignored (the chosen track is on its way); another choice (a double-click, Next, the
// advance) takes over from the waiting one; Stop and Pause give the wait up and act on what still sounds;
// a selection, a seek, a folder change and closing the window act as ever. After notice the status line
// names the file waited for; after giveUp the file counts as one that cannot be loaded.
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

    // Whether a load waits for a worker's answer.
    bool loading() const { return load_ != nullptr; }
    void setLoadWaitBounds(LoadWaitBounds bounds) { waitBounds_ = bounds; }
    // The existence test Player runs on a worker (platform::fileExists unless a test holds it); it owns
    // what it uses.
    using ExistenceTest = std::function<bool(const std::string& path)>;
    void setExistenceTest(ExistenceTest test) { existenceTest_ = std::move(test); }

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
    class PendingLoad;
    enum class LoadEnd { Loaded, Missing, Failed, Abandoned };

    // Player's load of `path`: the existence test, the old stream stopped and freed, the open. Failed
    // also when the workers did not answer in time; Abandoned when a newer command ended the wait.
    LoadEnd load(const std::string& path);
    // Ends a waiting load for a command that replaces it; true when one was waiting.
    bool abandonLoad();
    void selectAndPlay(int index);
    // The selected entry becomes CurrentFile and is shown in the status line.
    void chooseSelected();
    // The same, then it plays from its start.
    void playSelected();
    // The tick's advance at the end of a track, to entry `index`.
    void advanceTo(int index);
    // The output went away under the playing track: holds it paused where it was heard and says so once.
    void holdLostOutput();
    // Tells the status line of a stall that lasts, and of its end.
    void noteStall(bool stalled);
    PlayState loadedStreamState();

    // Held through a command: signals, when the outermost command ends, what changed since listeners were
    // last told. A command waiting for a load lets other commands run as outermost ones meanwhile.
    class Notifier {
      public:
        explicit Notifier(PlaybackController& controller);
        ~Notifier();
        Notifier(const Notifier&) = delete;
        Notifier& operator=(const Notifier&) = delete;

      private:
        PlaybackController& c_;
        const bool outermost_;
    };
    // Tells listeners what changed since they were last told.
    void signalChanges();
    // Runs the event loop until `loop` quits, commands given meanwhile being commands of their own.
    void waitIn(QEventLoop& loop);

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
    // What listeners were last told.
    PlayState signalledState_ = PlayState::Stopped;
    StreamHandle signalledStream_ = 0;
    // The load waiting for a worker, if any (it lives on the stack of the command that waits).
    PendingLoad* load_ = nullptr;
    LoadWaitBounds waitBounds_;
    ExistenceTest existenceTest_;
    // What the running command did that is signalled at its end: an advance, a jump of the position.
    std::optional<int> advancedTo_;
    std::optional<std::uint64_t> jumpedTo_;
    // A playing stream whose decoder waits for its file: since when, and the file the status line names
    // once that lasted the load's notice time.
    std::optional<std::chrono::steady_clock::time_point> stalledSince_;
    std::string stallShownFor_;
    StreamHandle stalledStream_ = 0;
};

}  // namespace quillfen
