#include "playback/PlaybackController.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <utility>

#include "platform/Background.h"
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
      gapless_(engine, view),
      existenceTest_(&platform::fileExists) {}

// One load's wait for its workers, on the stack of the command that loads. A newer load, Stop, Pause and
// the window's close end it; the answers of its workers then go nowhere, and what they opened is let go
// on a thread of its own.
class PlaybackController::PendingLoad {
  public:
    enum class Outcome { Waiting, Abandoned, GaveUp };

    PendingLoad(PlaybackController& controller, std::string path) : c_(controller), path_(std::move(path)) {
        if (c_.load_) c_.load_->end(Outcome::Abandoned);  // a newer choice takes over
        c_.load_ = this;
        notice_.setSingleShot(true);
        giveUp_.setSingleShot(true);
        QObject::connect(&notice_, &QTimer::timeout, &notice_, [this] {
            noticed_ = true;
            c_.view_.showStatusWaiting(path_);
            c_.signalChanges();  // listeners hear of the old track's end now, not when the wait ends
        });
        QObject::connect(&giveUp_, &QTimer::timeout, &giveUp_, [this] {
            // Due just after an answer, before its wait returned: the next wait, if one follows, gives up.
            if (answered_)
                giveUpDue_ = true;
            else
                end(Outcome::GaveUp);
        });
        notice_.start(c_.waitBounds_.notice);
        giveUp_.start(c_.waitBounds_.giveUp);
    }
    ~PendingLoad() {
        if (c_.load_ == this) c_.load_ = nullptr;
        if (noticed_) c_.view_.endStatusWaiting(path_);
    }
    PendingLoad(const PendingLoad&) = delete;
    PendingLoad& operator=(const PendingLoad&) = delete;

    // Runs `work` on a worker and the event loop until its answer comes; nothing when the wait ended first.
    template <typename Result, typename Work>
    std::optional<Result> answer(Work work) {
        if (giveUpDue_) end(Outcome::GaveUp);
        if (outcome_ != Outcome::Waiting) return std::nullopt;
        auto slot = std::make_shared<std::optional<Result>>();
        QEventLoop loop;
        answered_ = false;
        loop_ = &loop;
        // Runs only while answers_, and so this object, lives.
        platform::runInBackground(&answers_, std::move(work), [this, slot](Result result) {
            if (outcome_ != Outcome::Waiting || loop_ == nullptr || answered_) {
                letGoInBackground(std::move(result));
                return;
            }
            *slot = std::move(result);
            answered_ = true;
            loop_->exit();
        });
        c_.waitIn(loop);
        loop_ = nullptr;
        // The application quitting ends every event loop: that ends the wait too.
        if (outcome_ == Outcome::Waiting && !answered_) outcome_ = Outcome::Abandoned;
        if (outcome_ != Outcome::Waiting) {
            if (*slot) letGoInBackground(std::move(**slot));
            return std::nullopt;
        }
        return std::move(*slot);
    }

    void end(Outcome outcome) {
        if (outcome_ != Outcome::Waiting) return;
        outcome_ = outcome;
        notice_.stop();
        giveUp_.stop();
        if (c_.load_ == this) c_.load_ = nullptr;
        if (loop_) loop_->exit();
    }

    bool gaveUp() const { return outcome_ == Outcome::GaveUp; }

  private:
    PlaybackController& c_;
    const std::string path_;
    Outcome outcome_ = Outcome::Waiting;
    QTimer notice_;
    QTimer giveUp_;
    bool noticed_ = false;
    bool answered_ = false;
    bool giveUpDue_ = false;  // the bound passed while an answer was on its way out
    QEventLoop* loop_ = nullptr;
    QObject answers_;  // last: gone first, so that no answer reaches the rest half-destroyed
};

PlaybackController::Notifier::Notifier(PlaybackController& controller)
    : c_(controller), outermost_(c_.commandDepth_++ == 0) {}

PlaybackController::Notifier::~Notifier() {
    if (--c_.commandDepth_ > 0 || !outermost_) return;
    c_.signalChanges();
}

void PlaybackController::noteStall(bool stalled) {
    if (!stalled) {
        stalledSince_.reset();
        if (!stallShownFor_.empty()) view_.endStatusWaiting(std::exchange(stallShownFor_, {}));
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!stalledSince_) stalledSince_ = now;
    if (stallShownFor_.empty() && now - *stalledSince_ >= waitBounds_.notice) {
        stallShownFor_ = loadedFile_;
        stalledStream_ = Stream;
        view_.showStatusWaiting(stallShownFor_);
    }
}

void PlaybackController::signalChanges() {
    // A stall the line tells of ends with its track's playing.
    if (!stallShownFor_.empty() && (PlayState_ != PlayState::Playing || Stream != stalledStream_))
        noteStall(false);
    if (const auto index = std::exchange(advancedTo_, std::nullopt)) emit advanced(*index);
    if (Stream != signalledStream_) {
        signalledStream_ = Stream;
        emit trackLoaded(Stream);
        emit lengthChanged(length());
    }
    if (const auto bytes = std::exchange(jumpedTo_, std::nullopt)) emit seeked(*bytes);
    if (PlayState_ != signalledState_) {
        signalledState_ = PlayState_;
        emit stateChanged(PlayState_);
    }
}

void PlaybackController::waitIn(QEventLoop& loop) {
    const int depth = std::exchange(commandDepth_, 0);
    loop.exec();
    commandDepth_ = depth;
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
        switch (load(CurrentFile)) {
            case LoadEnd::Loaded:
                break;
            case LoadEnd::Missing:
                gapless_.drop();
                view_.showMessage(kFileMissing);
                // The loaded stream goes on as it was; the state must say so, or Pause and Stop lose it.
                PlayState_ = loadedStreamState();
                return;
            case LoadEnd::Failed:
                view_.showMessage(kLoadFailed);
                return;
            case LoadEnd::Abandoned:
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

PlaybackController::LoadEnd PlaybackController::load(const std::string& chosen) {
    // A copy: a selection made while the workers answer changes CurrentFile, not what loads.
    const std::string path = chosen;
    PendingLoad wait(*this, path);
    const std::optional<bool> exists =
        wait.answer<bool>([exists = existenceTest_, path] { return exists(path); });
    if (!exists && !wait.gaveUp()) return LoadEnd::Abandoned;
    if (exists && !*exists) return LoadEnd::Missing;
    // The same file loaded again is the same track heard from its start.
    const bool again = Stream != 0 && loadedFile_ == path;
    engine_.ChannelStop(Stream);
    engine_.StreamFree(Stream);
    Stream = 0;
    loadedFile_.clear();
    streamCommand_ = PlayState::Stopped;
    if (!exists) return LoadEnd::Failed;  // given up on before the file was known to exist
    // At the advance the next track is already sounding, queued behind the one that ended.
    Stream = gapless_.take(path);
    if (Stream == 0) {
        auto opened =
            wait.answer<std::unique_ptr<OpenedFile>>([open = engine_.Opener(), path] { return open(path); });
        if (!opened) return wait.gaveUp() ? LoadEnd::Failed : LoadEnd::Abandoned;
        Stream = engine_.StreamCreateOpened(std::move(*opened));
    }
    if (Stream == 0) return LoadEnd::Failed;
    loadedFile_ = path;
    if (again) jumpedTo_ = 0;
    return LoadEnd::Loaded;
}

bool PlaybackController::abandonLoad() {
    if (!load_) return false;
    load_->end(PendingLoad::Outcome::Abandoned);
    return true;
}

void PlaybackController::play() {
    if (PlayState_ != PlayState::Playing && !loading()) Player();
}

void PlaybackController::pause() {
    const Notifier notify(*this);
    // The chosen track will not start; what still sounds of the old one is paused.
    if (abandonLoad()) PlayState_ = loadedStreamState();
    if (PlayState_ != PlayState::Playing) return;
    gapless_.drop();
    engine_.ChannelPause(Stream);
    streamCommand_ = PlayState::Paused;
    PlayState_ = PlayState::Paused;
    // The tick no longer runs: the labels show where it paused, which is what the media controls report.
    progress_.show(Stream, position(), length());
}

void PlaybackController::stop() {
    const Notifier notify(*this);
    // The chosen track will not start; what still sounds of the old one is stopped.
    if (abandonLoad()) PlayState_ = loadedStreamState();
    if (PlayState_ != PlayState::Playing) return;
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
    abandonLoad();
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
    } else {
        noteStall(engine_.ChannelStalled(Stream));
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
