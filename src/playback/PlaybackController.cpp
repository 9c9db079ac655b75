#include "playback/PlaybackController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/DirectorySearch.h"
#include "playback/PlayerView.h"

namespace quillfen {

namespace {
const QString kFileMissing = QStringLiteral("Файл не существует");
const QString kLoadFailed = QStringLiteral("Ошибка загрузки Файла");
const QString kPlayFailed = QStringLiteral("Ошибка воспроизведения файла");
}  // namespace

std::string fileNamePart(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool fileExists(const std::string& path) {
    if (path.empty()) return false;
    // Tested through a descriptor, so that a listed path beyond the system's length limit still counts.
    const int fd = platform::openAnyLength(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    return regular;
}

PlaybackController::PlaybackController(AudioEngine& engine, PlayerView& view, QString timeSeparator)
    : engine_(engine), view_(view), timeSeparator_(std::move(timeSeparator)) {}

PlayState PlaybackController::loadedStreamState() {
    if (Stream == 0) return PlayState::Stopped;
    if (streamCommand_ == PlayState::Playing &&
        engine_.ChannelGetPosition(Stream, kPosByte) == engine_.ChannelGetLength(Stream, kPosByte))
        return PlayState::Stopped;  // played to its end: nothing sounds any more
    return streamCommand_;
}

void PlaybackController::Player() {
    if (PlayState_ != PlayState::Paused) {
        if (!fileExists(CurrentFile)) {
            view_.showMessage(kFileMissing);
            // The loaded stream goes on as it was; the state must say so, or Pause and Stop lose it.
            PlayState_ = loadedStreamState();
            return;
        }
        engine_.ChannelStop(Stream);
        engine_.StreamFree(Stream);
        streamCommand_ = PlayState::Stopped;
        Stream = engine_.StreamCreateFile(false, CurrentFile, 0, 0, 0);
        streamFile_ = CurrentFile;
        if (Stream == 0) {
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
    view_.setCaption(fileNamePart(streamFile_));
    PlayState_ = PlayState::Playing;
}

void PlaybackController::Button1Click() {
    if (PlayState_ != PlayState::Playing) Player();
}

void PlaybackController::Button2Click() {
    if (PlayState_ != PlayState::Playing) return;
    engine_.ChannelPause(Stream);
    streamCommand_ = PlayState::Paused;
    PlayState_ = PlayState::Paused;
}

void PlaybackController::Button3Click() {
    if (PlayState_ != PlayState::Playing) return;
    engine_.ChannelStop(Stream);
    streamCommand_ = PlayState::Stopped;
    PlayState_ = PlayState::Stopped;
}

void PlaybackController::Button4Click() {
    const int i = view_.itemIndex();
    const int n = view_.entryCount();
    if (i >= n - 1) {
        if (n > 0) view_.setItemIndex(0);
        return;
    }
    selectAndPlay(i + 1);
}

void PlaybackController::ListBox1Click() {
    CurrentFile = view_.entryPath(view_.itemIndex());
    view_.showStatusPath(CurrentFile);
}

void PlaybackController::ListBox1DblClick() {
    CurrentFile = view_.entryPath(view_.itemIndex());
    view_.showStatusPath(CurrentFile);
    PlayState_ = PlayState::Stopped;
    Player();
}

void PlaybackController::selectAndPlay(int index) {
    view_.setItemIndex(index);
    CurrentFile = view_.entryPath(view_.itemIndex());
    view_.showStatusPath(CurrentFile);
    PlayState_ = PlayState::Stopped;
    Player();
}

void PlaybackController::holdLostOutput() {
    engine_.ChannelPause(Stream);
    streamCommand_ = PlayState::Paused;
    // Before the message: its dialog runs the event loop, and the ticks inside it must not say it again.
    PlayState_ = PlayState::Paused;
    view_.showMessage(kPlayFailed);
}

void PlaybackController::release() {
    engine_.Stop();
    engine_.StreamFree(Stream);
    engine_.Free();
    Stream = 0;
    streamCommand_ = PlayState::Stopped;
}

}  // namespace quillfen
