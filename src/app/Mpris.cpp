#include "app/Mpris.h"

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QScrollBar>
#include <QStringList>
#include <cmath>
#include <limits>
#include <memory>

#include "app/TForm_player.h"

namespace quillfen {

namespace {

const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
const QString kTrackPrefix = QStringLiteral("/org/quillfen/track/");
// Large enough that bytes per second come out exact from ChannelBytes2Seconds.
constexpr std::uint64_t kRateProbeBytes = std::uint64_t{1} << 30;

// "file://" and the path's bytes, percent-encoded: a path need not be valid UTF-8.
QString fileUrl(const std::string& path) {
    return QStringLiteral("file://") +
           QString::fromLatin1(QByteArray::fromStdString(path).toPercentEncoding(QByteArrayLiteral("/")));
}

qint64 saturatingAdd(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
}

class RootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)
  public:
    explicit RootAdaptor(Mpris& mpris) : QDBusAbstractAdaptor(&mpris), mpris_(mpris) {}

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("quillfen"); }
    QString desktopEntry() const { return QStringLiteral("quillfen"); }
    // The player opens no URIs: it plays what the track list holds.
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

  public slots:
    void Raise() { mpris_.raise(); }
    void Quit() {
        if (mpris_.acceptCommand()) mpris_.quit();
    }

  private:
    Mpris& mpris_;
};

class PlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    // The player has no volume control of its own.
    Q_PROPERTY(double Volume READ volume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ yes)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ yes)
    Q_PROPERTY(bool CanControl READ yes)
  public:
    explicit PlayerAdaptor(Mpris& mpris) : QDBusAbstractAdaptor(&mpris), mpris_(mpris) {
        connect(&mpris, &Mpris::seeked, this, &PlayerAdaptor::Seeked);
    }

    QString playbackStatus() const { return mpris_.playbackStatus(); }
    double rate() const { return 1.0; }
    QVariantMap metadata() const { return mpris_.metadata(); }
    double volume() const { return 1.0; }
    qlonglong position() const { return mpris_.position(); }
    bool yes() const { return true; }
    bool no() const { return false; }

  public slots:
    void Next() { run(&Mpris::next); }
    // There is no previous track; with CanGoPrevious false this has no effect.
    void Previous() {}
    void Pause() { run(&Mpris::pause); }
    void PlayPause() { run(&Mpris::playPause); }
    void Stop() { run(&Mpris::stop); }
    void Play() { run(&Mpris::play); }
    void Seek(qlonglong Offset) {
        if (mpris_.acceptCommand()) mpris_.seek(Offset);
    }
    void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
        if (mpris_.acceptCommand()) mpris_.setPosition(TrackId, Position);
    }
    void OpenUri(const QString& /*Uri*/) {
        mpris_.refuseUnsupported(QStringLiteral("quillfen opens no URIs"));
    }

  signals:
    void Seeked(qlonglong Position);

  private:
    void run(void (Mpris::*command)()) {
        if (mpris_.acceptCommand()) (mpris_.*command)();
    }

    Mpris& mpris_;
};

}  // namespace

Mpris::Mpris(TForm_player& form, AudioEngine& engine, QObject* parent)
    : QObject(parent),
      form_(form),
      engine_(engine),
      state_(form.playback().playState()),
      stream_(form.playback().stream()),
      streamFile_(form.playback().currentFile()) {
    new RootAdaptor(*this);
    new PlayerAdaptor(*this);
    watch_.setInterval(30);
    connect(&watch_, &QTimer::timeout, this, &Mpris::poll);
    // A seek by the user on the bar is told to the bus on the next look.
    connect(form.ScrollBar1, &QAbstractSlider::actionTriggered, this, [this] { seekPending_ = true; });
    connect(form.ScrollBar1, &QAbstractSlider::sliderReleased, this, [this] { seekPending_ = true; });
}

Mpris::~Mpris() {
    if (service_.isEmpty()) return;
    bus_.unregisterObject(kObjectPath);
    bus_.unregisterService(service_);
}

bool Mpris::publish(QDBusConnection bus) {
    if (!bus.isConnected() || !service_.isEmpty()) return false;
    if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) return false;
    const QString names[] = {kServiceName, kServiceName + QStringLiteral(".instance") +
                                               QString::number(QCoreApplication::applicationPid())};
    for (const QString& name : names) {
        if (!bus.registerService(name)) continue;
        bus_ = bus;
        service_ = name;
        watch_.start();
        return true;
    }
    bus.unregisterObject(kObjectPath);
    return false;
}

QString Mpris::playbackStatus() const {
    switch (form_.playback().playState()) {
        case PlayState::Playing:
            return QStringLiteral("Playing");
        case PlayState::Paused:
            return QStringLiteral("Paused");
        case PlayState::Stopped:
            break;
    }
    return QStringLiteral("Stopped");
}

QDBusObjectPath Mpris::trackId() const {
    const StreamHandle stream = form_.playback().stream();
    return QDBusObjectPath(stream == 0 ? kNoTrack : kTrackPrefix + QString::number(stream));
}

QVariantMap Mpris::metadata() const {
    const PlaybackController& playback = form_.playback();
    QVariantMap map{{QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId())}};
    if (playback.stream() == 0) return map;
    // A stream the watch has not seen yet was loaded from CurrentFile just now.
    const std::string& file = playback.stream() == stream_ ? streamFile_ : playback.currentFile();
    map.insert(QStringLiteral("xesam:url"), fileUrl(file));
    map.insert(QStringLiteral("xesam:title"), displayPath(fileNamePart(file)));
    if (const qint64 length = lengthMicroseconds(); length >= 0)
        map.insert(QStringLiteral("mpris:length"), QVariant::fromValue(length));
    return map;
}

qint64 Mpris::microseconds(std::uint64_t bytes) const {
    const double seconds = engine_.ChannelBytes2Seconds(form_.playback().stream(), bytes);
    return seconds < 0 ? -1 : std::llround(seconds * 1e6);
}

qint64 Mpris::lengthMicroseconds() const {
    const StreamHandle stream = form_.playback().stream();
    if (stream == 0) return -1;
    const std::uint64_t length = engine_.ChannelGetLength(stream, kPosByte);
    return length == kEngineError ? -1 : microseconds(length);
}

qint64 Mpris::position() const {
    const StreamHandle stream = form_.playback().stream();
    if (stream == 0) return 0;
    const std::uint64_t bytes = engine_.ChannelGetPosition(stream, kPosByte);
    return bytes == kEngineError ? 0 : std::max<qint64>(microseconds(bytes), 0);
}

double Mpris::bytesPerSecond() const {
    const StreamHandle stream = form_.playback().stream();
    if (stream == 0) return 0;
    const double seconds = engine_.ChannelBytes2Seconds(stream, kRateProbeBytes);
    return seconds > 0 ? static_cast<double>(kRateProbeBytes) / seconds : 0;
}

bool Mpris::acceptCommand() {
    const QString why = refusal();
    if (!calledFromDBus()) return why.isEmpty();
    if (!why.isEmpty()) {
        sendErrorReply(QDBusError::Failed, why);
        return false;
    }
    // Answered first: a command that ends in a message box would keep the caller waiting until it closes.
    setDelayedReply(true);
    connection().send(message().createReply());
    return true;
}

void Mpris::refuseUnsupported(const QString& why) {
    if (calledFromDBus()) sendErrorReply(QDBusError::NotSupported, why);
}

QString Mpris::refusal() const {
    if (form_.closed()) return QStringLiteral("the window is closed");
    if (QApplication::activeModalWidget()) return QStringLiteral("a message box is open");
    return {};
}

void Mpris::play() {
    form_.Button1Click();
    poll();
}

void Mpris::pause() {
    form_.Button2Click();
    poll();
}

void Mpris::playPause() {
    if (form_.playback().playState() == PlayState::Playing)
        form_.Button2Click();
    else
        form_.Button1Click();
    poll();
}

void Mpris::stop() {
    form_.Button3Click();
    poll();
}

void Mpris::next() {
    form_.Button4Click();
    poll();
}

void Mpris::seek(qint64 offset) {
    if (form_.playback().stream() == 0) return;
    const qint64 target = std::max<qint64>(saturatingAdd(position(), offset), 0);
    // Past the end is the next track, as the interface asks.
    if (target > lengthMicroseconds()) {
        next();
        return;
    }
    seekToBytes(
        static_cast<std::uint64_t>(std::llround(static_cast<double>(target) / 1e6 * bytesPerSecond())));
}

void Mpris::setPosition(const QDBusObjectPath& track, qint64 position) {
    // A position for another track, or outside this one, is ignored.
    if (form_.playback().stream() == 0 || track != trackId()) return;
    if (position < 0 || position > lengthMicroseconds()) return;
    seekToBytes(
        static_cast<std::uint64_t>(std::llround(static_cast<double>(position) / 1e6 * bytesPerSecond())));
}

void Mpris::seekToBytes(std::uint64_t bytes) {
    const std::uint64_t length = engine_.ChannelGetLength(form_.playback().stream(), kPosByte);
    if (length != kEngineError) bytes = std::min(bytes, length);
    // As a drag would: the handler seeks, and the bar shows where to, unless the user holds the thumb.
    const int bar = form_.playback().barScale().toBar(bytes);
    form_.ScrollBar1Scroll(QAbstractSlider::SliderMove, bar);
    if (!form_.ScrollBar1->isSliderDown()) form_.ScrollBar1->setValue(bar);
    seekPending_ = true;
    poll();
}

void Mpris::raise() {
    if (form_.closed()) return;
    form_.setWindowState(form_.windowState() & ~Qt::WindowMinimized);
    form_.show();
    form_.raise();
    form_.activateWindow();
}

void Mpris::quit() { form_.close(); }

void Mpris::poll() {
    const PlaybackController& playback = form_.playback();
    QVariantMap changed;
    if (playback.playState() != state_) {
        state_ = playback.playState();
        changed.insert(QStringLiteral("PlaybackStatus"), playbackStatus());
    }
    if (playback.stream() != stream_) {
        stream_ = playback.stream();
        streamFile_ = playback.currentFile();
        changed.insert(QStringLiteral("Metadata"), metadata());
    }
    if (!changed.isEmpty()) notifyChanged(changed);
    if (seekPending_) {
        seekPending_ = false;
        if (stream_ != 0) emit seeked(position());
    }
    if (form_.closed()) watch_.stop();
}

void Mpris::notifyChanged(const QVariantMap& changed) {
    if (service_.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(
        kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    signal << kPlayerInterface << changed << QStringList();
    bus_.send(signal);
}

Mpris* publishMpris(TForm_player& form, AudioEngine& engine, QObject* parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return nullptr;
    auto mpris = std::make_unique<Mpris>(form, engine);
    if (!mpris->publish(bus)) return nullptr;
    mpris->setParent(parent);
    return mpris.release();
}

}  // namespace quillfen

#include "Mpris.moc"
