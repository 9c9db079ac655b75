/*
 * Puts the player on the session bus as an MPRIS media player, so that desktop controls can show
 * and drive it. Two adaptors, children of one Mpris object, turn bus properties and calls into
 * calls on that object, which passes them to the playback controller or the window. Commands other
 * than raising the window go through acceptCommand() first, which answers the caller before the
 * work begins. In the other direction, the controller's signals become PropertiesChanged and
 * Seeked messages. The controller counts in bytes and the bus in microseconds, so positions are
 * converted on the way in and out.
 */
#include "app/Mpris.h"

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QStringList>
#include <QWidget>
#include <cmath>
#include <limits>
#include <memory>

#include "app/TForm_player.h"
#include "platform/Files.h"
#include "platform/PathText.h"

namespace quillfen {

namespace {

const QString kNoTrack = QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack");
const QString kTrackPrefix = QStringLiteral("/org/quillfen/track/");

// "file://" and the path's bytes, percent-encoded: a path need not be valid UTF-8.
QString fileUrl(const std::string& path) {
    return QStringLiteral("file://") +
           QString::fromLatin1(QByteArray::fromStdString(path).toPercentEncoding(QByteArrayLiteral("/")));
}

// Clamps instead of wrapping, since the offset comes from the caller and may be any 64-bit number.
// A sum overflows only when both operands have the same sign, so the sign of b alone tells which
// limit was passed.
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
    // The base class takes the Mpris object as parent: that is how the export finds the adaptor,
    // and it ties the adaptor's life to the reference it keeps.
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
    // Skips acceptCommand(), so the window can be brought forward even while a message box is
    // open.
    void Raise() { mpris_.raise(); }
    void Quit() {
        if (mpris_.acceptCommand()) mpris_.quit();
    }

  private:
    Mpris& mpris_;
};

// Minimum, maximum and current rate share one getter, which tells clients that the speed is fixed
// at 1.0.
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
    Q_PROPERTY(bool CanSeek READ canSeek)
    Q_PROPERTY(bool CanControl READ yes)
  public:
    explicit PlayerAdaptor(Mpris& mpris) : QDBusAbstractAdaptor(&mpris), mpris_(mpris) {
        // Relays the signal, because what goes out on the bus is the adaptor's own Seeked.
        connect(&mpris, &Mpris::seeked, this, &PlayerAdaptor::Seeked);
    }

    QString playbackStatus() const { return mpris_.playbackStatus(); }
    double rate() const { return 1.0; }
    QVariantMap metadata() const { return mpris_.metadata(); }
    double volume() const { return 1.0; }
    qlonglong position() const { return mpris_.position(); }
    bool canSeek() const { return mpris_.canSeek(); }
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
        // The reply has already gone out when setPosition() checks the track and range, so an
        // ignored request still looks successful to the caller.
        if (mpris_.acceptCommand()) mpris_.setPosition(TrackId, Position);
    }
    void OpenUri(const QString& /*Uri*/) {
        mpris_.refuseUnsupported(QStringLiteral("quillfen opens no URIs"));
    }

  signals:
    void Seeked(qlonglong Position);

  private:
    // Takes only commands without arguments; Seek and SetPosition make the same check themselves.
    void run(void (Mpris::*command)()) {
        if (mpris_.acceptCommand()) (mpris_.*command)();
    }

    Mpris& mpris_;
};

}  // namespace

Mpris::Mpris(PlaybackController& playback, QWidget& window, QObject* parent)
    : QObject(parent), playback_(playback), window_(window), canSeek_(canSeek()) {
    // Neither pointer is kept: as children of this object the adaptors are found by ExportAdaptors
    // and deleted with it.
    new RootAdaptor(*this);
    new PlayerAdaptor(*this);
    connect(&playback, &PlaybackController::stateChanged, this, [this] {
        notifyChanged({{QStringLiteral("PlaybackStatus"), playbackStatus()}});
    });
    connect(&playback, &PlaybackController::trackLoaded, this, &Mpris::trackLoaded);
    connect(&playback, &PlaybackController::seeked, this,
            [this](std::uint64_t bytes) { emit seeked(microseconds(bytes)); });
}

Mpris::~Mpris() {
    // An empty service_ means that publish() never succeeded, so there is nothing to withdraw.
    if (service_.isEmpty()) return;
    bus_.unregisterObject(kObjectPath);
    bus_.unregisterService(service_);
}

bool Mpris::publish(QDBusConnection bus) {
    if (!bus.isConnected() || !service_.isEmpty()) return false;
    // The object is registered before any name, so a client that sees the name appear can already
    // call it.
    if (!bus.registerObject(kObjectPath, this, QDBusConnection::ExportAdaptors)) return false;
    // The plain name goes to the first player running; a second one falls back to a name with its
    // process ID, such as ".instance4321" at the end.
    const QString names[] = {kServiceName, kServiceName + QStringLiteral(".instance") +
                                               QString::number(QCoreApplication::applicationPid())};
    for (const QString& name : names) {
        if (!bus.registerService(name)) continue;
        bus_ = bus;
        service_ = name;
        return true;
    }
    bus.unregisterObject(kObjectPath);
    return false;
}

QString Mpris::playbackStatus() const {
    switch (playback_.playState()) {
        case PlayState::Playing:
            return QStringLiteral("Playing");
        case PlayState::Paused:
            return QStringLiteral("Paused");
        case PlayState::Stopped:
            break;
    }
    return QStringLiteral("Stopped");
}

// The ID is built from the stream handle, so stream 7 gives "/org/quillfen/track/7"; handle 0
// means that nothing is loaded.
QDBusObjectPath Mpris::trackId() const {
    const StreamHandle stream = playback_.stream();
    return QDBusObjectPath(stream == 0 ? kNoTrack : kTrackPrefix + QString::number(stream));
}

bool Mpris::canSeek() const { return playback_.stream() != 0; }

QVariantMap Mpris::metadata() const {
    QVariantMap map{{QStringLiteral("mpris:trackid"), QVariant::fromValue(trackId())}};
    if (playback_.stream() == 0) return map;
    const std::string& file = playback_.loadedFile();
    map.insert(QStringLiteral("xesam:url"), fileUrl(file));
    map.insert(QStringLiteral("xesam:title"), platform::displayPath(platform::fileNamePart(file)));
    map.insert(QStringLiteral("mpris:length"), QVariant::fromValue(lengthMicroseconds()));
    return map;
}

qint64 Mpris::microseconds(std::uint64_t bytes) const { return std::llround(playback_.seconds(bytes) * 1e6); }

qint64 Mpris::lengthMicroseconds() const { return microseconds(playback_.length()); }

qint64 Mpris::position() const { return microseconds(playback_.position()); }

// Call this once per command and before acting: when it returns true for a bus call, the reply is
// already sent and the command can no longer report an error. A call from inside the program gets
// only the yes or no, with no message sent.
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
    if (playback_.released()) return QStringLiteral("the window is closed");
    if (QApplication::activeModalWidget()) return QStringLiteral("a message box is open");
    return {};
}

void Mpris::play() { playback_.play(); }

void Mpris::pause() { playback_.pause(); }

void Mpris::playPause() {
    if (playback_.playState() == PlayState::Playing)
        playback_.pause();
    else
        playback_.play();
}

void Mpris::stop() { playback_.stop(); }

void Mpris::next() { playback_.next(); }

void Mpris::seek(qint64 offset) {
    if (!canSeek()) return;
    // Going back beyond the start stops at 0: at 30 s, an offset of -40 s gives -10 s and so 0. A
    // huge positive offset saturates and counts as past the end.
    const qint64 target = std::max<qint64>(saturatingAdd(position(), offset), 0);
    // Past the end is the next track, as the interface asks.
    if (target > lengthMicroseconds()) {
        next();
        return;
    }
    seekTo(target);
}

void Mpris::setPosition(const QDBusObjectPath& track, qint64 position) {
    // A position for another track (one that played before, say), or outside this one, is ignored.
    if (!canSeek() || track != trackId()) return;
    // Both ends are valid positions. Unlike seek(), a position past the end does not move to the
    // next track.
    if (position < 0 || position > lengthMicroseconds()) return;
    seekTo(position);
}

void Mpris::seekTo(qint64 us) { playback_.seek(playback_.bytesAt(static_cast<double>(us) / 1e6)); }

void Mpris::raise() {
    if (playback_.released()) return;
    // Clears only the minimized bit, so a maximized window comes back maximized.
    window_.setWindowState(window_.windowState() & ~Qt::WindowMinimized);
    window_.show();
    window_.raise();
    window_.activateWindow();
}

void Mpris::quit() { window_.close(); }

void Mpris::trackLoaded() {
    QVariantMap changed{{QStringLiteral("Metadata"), metadata()}};
    // canSeek_ holds the value clients were last told. Going from one loaded track to another
    // leaves it true, and only Metadata is sent.
    if (canSeek() != canSeek_) {
        canSeek_ = canSeek();
        changed.insert(QStringLiteral("CanSeek"), canSeek_);
    }
    notifyChanged(changed);
}

void Mpris::notifyChanged(const QVariantMap& changed) {
    if (service_.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createSignal(
        kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    // The interface expects three arguments in this order: interface name, changed properties with
    // their values, and names of properties without values, here none.
    signal << kPlayerInterface << changed << QStringList();
    bus_.send(signal);
}

Mpris* publishMpris(TForm_player& form, QObject* parent) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return nullptr;
    // Until publishing succeeds the unique_ptr owns the object, so a failure deletes it and
    // returns null. After that the parent owns it. It keeps references to the form and its
    // controller, so it must not be used once they are gone.
    auto mpris = std::make_unique<Mpris>(form.playback(), form);
    if (!mpris->publish(bus)) return nullptr;
    mpris->setParent(parent);
    return mpris.release();
}

}  // namespace quillfen

#include "Mpris.moc"
