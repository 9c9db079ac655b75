#include "playback/PlaybackController.h"

#include <algorithm>
#include <utility>

#include "platform/Files.h"
#include "playback/PlayerView.h"

namespace quillfen {

namespace {
const QString kFileMissing = QStringLiteral("Файл не существует");
const QString kLoadFailed = QStringLiteral("Ошибка загрузки Файла");
const QString kPlayFailed = QStringLiteral("Ошибка воспроизведения файла");
}  // namespace

PlaybackController::PlaybackController(AudioEngine& engine, PlayerView& view, QString timeSeparator)
    : engine_(engine),
      view_(view),
      progress_(engine, view, std::move(timeSeparator)),
      gapless_(engine, view) {}

PlaybackController::Notifier::Notifier(PlaybackController& controller)
    : c_(controller), outermost_(c_.commandDepth_++ == 0), state_(c_.PlayState_), stream_(c_.Stream) {}

PlaybackController::Notifier::~Notifier() {
    if (--c_.commandDepth_ > 0 || !outermost_) return;
    if (const auto index = std::exchange(c_.advancedTo_, std::nullopt)) emit c_.advanced(*index);
    if (c_.Stream != stream_) {
        emit c_.trackLoaded(c_.Stream);
        emit c_.lengthChanged(c_.length());
    }
    if (const auto bytes = std::exchange(c_.jumpedTo_, std::nullopt)) emit c_.seeked(*bytes);
    if (c_.PlayState_ != state_) emit c_.stateChanged(c_.PlayState_);
}

std::uint64_t PlaybackController::position() const {
    const std::uint64_t bytes = Stream == 0 ? 0 : engine_.ChannelGetPosition(Stream, kPosByte);
    return bytes == kEngineError ? 0 : bytes;
}

std::uint64_t PlaybackController::length() const {
    const std::uint64_t bytes = Stream == 0 ? 0 : engine_.ChannelGetLength(Stream, kPosByte);
    return bytes == kEngineError ? 0 : bytes;
}

double PlaybackController::seconds(std::uint64_t bytes) const {
    return Stream == 0 ? 0 : std::max(engine_.ChannelBytes2Seconds(Stream, bytes), 0.0);
}

std::uint64_t PlaybackController::bytesAt(double seconds) const {
    const std::uint64_t bytes = Stream == 0 ? 0 : engine_.ChannelSeconds2Bytes(Stream, seconds);
    return bytes == kEngineError ? 0 : bytes;
}

PlayState PlaybackController::loadedStreamState() {
    if (Stream == 0) return PlayState::Stopped;
    if (streamCommand_ == PlayState::Playing &&
        engine_.ChannelGetPosition(Stream, kPosByte) == engine_.ChannelGetLength(Stream, kPosByte))
        return PlayState::Stopped;  // played to its end: nothing sounds any more
    return streamCommand_;
}

void PlaybackController::Player() {
    const Notifier notify(*this);
    if (PlayState_ != PlayState::Paused) {
        if (!platform::fileExists(CurrentFile)) {
            gapless_.drop();
            view_.showMessage(kFileMissing);
            // The loaded stream goes on as it was; the state must say so, or Pause and Stop lose it.
            PlayState_ = loadedStreamState();
            return;
        }
        engine_.ChannelStop(Stream);
        engine_.StreamFree(Stream);
        streamCommand_ = PlayState::Stopped;
        // The same file loaded again is the same track heard from its start.
        if (Stream != 0 && loadedFile_ == CurrentFile) jumpedTo_ = 0;
        // At the advance the next track is already sounding, queued behind the one that ended.
        Stream = gapless_.take(CurrentFile);
        if (Stream == 0) Stream = engine_.StreamCreateFile(false, CurrentFile, 0, 0, 0);
        loadedFile_ = Stream == 0 ? std::string() : CurrentFile;
        if (Stream == 0) {
            jumpedTo_.reset();
            view_.showMessage(kLoadFailed);
            return;
        }
    }
    if (!engine_.ChannelPlay(Stream, false)) {
        view_.showMessage(kPlayFailed);
        return;
    }
    streamCommand_ = PlayState::Playing;
    progress_.setLength(engine_.ChannelGetLength(Stream, kPosByte));
    view_.setCaption(platform::fileNamePart(loadedFile_));
    PlayState_ = PlayState::Playing;
}

void PlaybackController::play() {
    if (PlayState_ != PlayState::Playing) Player();
}

void PlaybackController::pause() {
    if (PlayState_ != PlayState::Playing) return;
    const Notifier notify(*this);
    gapless_.drop();
    engine_.ChannelPause(Stream);
    streamCommand_ = PlayState::Paused;
    PlayState_ = PlayState::Paused;
    // The tick no longer runs: the labels show where it paused, which is what the media controls report.
    progress_.show(Stream, position(), length());
}

void PlaybackController::stop() {
    if (PlayState_ != PlayState::Playing) return;
    const Notifier notify(*this);
    gapless_.drop();
    engine_.ChannelStop(Stream);
    streamCommand_ = PlayState::Stopped;
    PlayState_ = PlayState::Stopped;
    if (Stream != 0) jumpedTo_ = 0;  // a stopped stream is back at its start
}

void PlaybackController::next() {
    gapless_.drop();
    const int i = view_.itemIndex();
    const int n = view_.entryCount();
    if (i >= n - 1) {
        if (n > 0) view_.setItemIndex(0);
        return;
    }
    selectAndPlay(i + 1);
}

void PlaybackController::ListBox1Click() {
    gapless_.drop();
    chooseSelected();
}

void PlaybackController::ListBox1DblClick() {
    const Notifier notify(*this);
    gapless_.drop();
    playSelected();
}

void PlaybackController::selectAndPlay(int index) {
    const Notifier notify(*this);
    view_.setItemIndex(index);
    playSelected();
}

void PlaybackController::chooseSelected() {
    CurrentFile = view_.entryPath(view_.itemIndex());
    view_.showStatusPath(CurrentFile);
}

void PlaybackController::playSelected() {
    chooseSelected();
    PlayState_ = PlayState::Stopped;
    Player();
}

void PlaybackController::advanceTo(int index) {
    const Notifier notify(*this);
    advancedTo_ = index;
    selectAndPlay(index);
}

void PlaybackController::holdLostOutput() {
    gapless_.drop();
    engine_.ChannelPause(Stream);
    streamCommand_ = PlayState::Paused;
    // Before the message: its dialog runs the event loop, and the ticks inside it must not say it again.
    PlayState_ = PlayState::Paused;
    view_.showMessage(kPlayFailed);
}

void PlaybackController::release() {
    const Notifier notify(*this);
    gapless_.drop();
    engine_.Stop();
    engine_.StreamFree(Stream);
    engine_.Free();
    Stream = 0;
    loadedFile_.clear();
    streamCommand_ = PlayState::Stopped;
    released_ = true;
}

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

    progress_.show(Stream, position, length);
}

void PlaybackController::seekToBar(int barValue) { seek(progress_.scale().toBytes(barValue)); }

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
    if (PlayState_ != PlayState::Stopped) progress_.show(Stream, now, length());
    jumpedTo_ = now;
}

}  // namespace quillfen
