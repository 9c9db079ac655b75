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
    : engine_(engine), view_(view), timeSeparator_(std::move(timeSeparator)), gapless_(engine, view) {}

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
    barScale_ = BarScale::forLength(engine_.ChannelGetLength(Stream, kPosByte));
    view_.setBarRange(0, barScale_.maximum());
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
    showProgress(position(), length());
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
    CurrentFile = view_.entryPath(view_.itemIndex());
    view_.showStatusPath(CurrentFile);
}

void PlaybackController::ListBox1DblClick() {
    const Notifier notify(*this);
    gapless_.drop();
    CurrentFile = view_.entryPath(view_.itemIndex());
    view_.showStatusPath(CurrentFile);
    PlayState_ = PlayState::Stopped;
    Player();
}

void PlaybackController::selectAndPlay(int index) {
    const Notifier notify(*this);
    view_.setItemIndex(index);
    CurrentFile = view_.entryPath(view_.itemIndex());
    view_.showStatusPath(CurrentFile);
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

}  // namespace quillfen
