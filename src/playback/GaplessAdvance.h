#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "engine/api/AudioEngine.h"

namespace quillfen {

namespace platform {
class RepeatingWorker;
}
class PlayerView;

// Lets go of what a worker opened on a thread of its own: closing a file may block on its file system.
inline void letGoInBackground(std::unique_ptr<OpenedFile> file) {
    if (file) std::thread([file = std::move(file)] {}).detach();
}
inline void letGoInBackground(bool) {}

// An engine stream with one owner: freed when the owner lets go of it, unless handed on with release().
class OwnedStream {
  public:
    OwnedStream() = default;
    OwnedStream(AudioEngine& engine, StreamHandle handle) : engine_(&engine), handle_(handle) {}
    ~OwnedStream() { reset(); }
    OwnedStream(OwnedStream&& other) noexcept : engine_(other.engine_), handle_(other.release()) {}
    OwnedStream& operator=(OwnedStream&& other) noexcept;

    StreamHandle get() const { return handle_; }
    explicit operator bool() const { return handle_ != 0; }
    // The caller owns the stream from now on.
    StreamHandle release();
    // Frees the stream (silent at once; nothing of it is heard afterwards).
    void reset();

  private:
    AudioEngine* engine_ = nullptr;
    StreamHandle handle_ = 0;
};

// The gapless advance. Shortly before the playing stream ends it opens the entry that the advance will
// start (on a worker: the file system may be slow to answer) and queues it behind the playing stream on the
// same output, so that its first sample follows the last one. One that is not ready at the end is given
// up, and the advance opens the entry as any load does. The advance itself (selection, status line, caption,
// bar and labels, at the moment the end is reached) stays the controller's: it only takes the stream prepared
// here instead of opening the file. The prepared stream is this object's until taken; dropping it frees it
// before a sample of it is heard. GUI thread.
class GaplessAdvance {
  public:
    GaplessAdvance(AudioEngine& engine, const PlayerView& view);
    ~GaplessAdvance();
    GaplessAdvance(const GaplessAdvance&) = delete;
    GaplessAdvance& operator=(const GaplessAdvance&) = delete;

    // On every tick while playing, before the end test: drops the prepared track when the advance would
    // no longer start it (the selection moved, the list changed), and starts preparing one when `current`
    // is within kPrepareSeconds of its end.
    void tick(StreamHandle current, std::uint64_t position, std::uint64_t length);

    // The advance loads `path`: the prepared stream when it was prepared for that file, handed to the
    // caller (sounding already, or at its start when it could not follow), else 0.
    StreamHandle take(const std::string& path);

    // The user changed what the advance would start, or stopped what plays.
    void drop();

    // Whether a track is prepared, and whether a worker of the preparation has yet to answer (for tests).
    bool prepared() const { return static_cast<bool>(prepared_); }
    bool working() const { return opening_ || checking_; }

    // How long before the end the next track is opened: its decoding is ahead well before its first
    // sample is due, and a user's late change of mind costs one file opened for nothing.
    static constexpr double kPrepareSeconds = 2.0;

  private:
    bool stillWhatTheAdvanceStarts() const;
    // The worker's answer for the preparation `generation`, behind `current`.
    void opened(std::uint64_t generation, StreamHandle current, std::unique_ptr<OpenedFile> file);

    AudioEngine& engine_;
    const PlayerView& view_;
    OwnedStream prepared_;
    std::string selectedPath_;  // the entry the advance follows from, when prepared
    std::string path_;          // the file prepared
    // What was last tried, so that a file that cannot be opened or queued is not tried on every tick.
    StreamHandle triedFor_ = 0;
    int triedSelection_ = -1;
    std::string triedPath_;
    bool opening_ = false;
    std::unique_ptr<platform::RepeatingWorker> stillThere_;  // of the prepared entry
    bool checking_ = false;         // stillThere_ tests that the prepared file still exists
    std::uint64_t generation_ = 0;  // bumped by drop(): an answer for an older preparation is let go
    QObject answers_;               // last: gone first, and the workers' answers with it
};

}  // namespace quillfen
