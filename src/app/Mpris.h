#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <cstdint>

#include "playback/PlaybackController.h"

class QWidget;

namespace quillfen {

class TForm_player;

// The player as an MPRIS 2 media player on a D-Bus connection, for media keys and desktop media
// controls. Commands are the playback controller's own verbs, the ones the buttons and the bar use, so
// each does exactly what the button does; changes are signalled as the controller announces them, so
// nothing here runs while the player rests. Of the window it knows only the top level, for Raise and
// Quit. Lives on the GUI thread.
class Mpris : public QObject, protected QDBusContext {
    Q_OBJECT
  public:
    static inline const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
    static inline const QString kServiceName = QStringLiteral("org.mpris.MediaPlayer2.quillfen");
    static inline const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

    Mpris(PlaybackController& playback, QWidget& window, QObject* parent = nullptr);
    ~Mpris() override;

    // Exports the object and takes the service name (or, when another instance has it, the name with
    // ".instance<pid>"). False when the connection is down or neither name can be had.
    bool publish(QDBusConnection bus);
    const QString& serviceName() const { return service_; }

    // What the interface reports.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    // The position in microseconds, counted as the time labels count it; 0 without a stream.
    qint64 position() const;
    QDBusObjectPath trackId() const;
    // Seek and SetPosition need a loaded track.
    bool canSeek() const;

    // Why a command cannot run now, or an empty text when it can: the user could not press the button
    // either while a modal box is open or after the window has closed.
    QString refusal() const;

    void play();
    void pause();
    void playPause();
    void stop();
    void next();
    // Offsets and positions in microseconds, as the bus carries them.
    void seek(qint64 offset);
    void setPosition(const QDBusObjectPath& track, qint64 position);
    void raise();
    void quit();

    // For the adaptors, inside a call from the bus (the call's context is this object's). Answers a
    // command before it runs, or refuses it with the reason.
    bool acceptCommand();
    void refuseUnsupported(const QString& why);

  signals:
    // The position jumped (a seek from the bus, the bar or its keys, a Stop or a restart), in microseconds.
    void seeked(qint64 position);

  private:
    void trackLoaded();
    void notifyChanged(const QVariantMap& changed);
    // Seeks to a time in microseconds of the loaded track, through the bar's own path.
    void seekTo(qint64 us);
    qint64 microseconds(std::uint64_t bytes) const;
    qint64 lengthMicroseconds() const;

    PlaybackController& playback_;
    QWidget& window_;
    QDBusConnection bus_{QString()};
    QString service_;
    // CanSeek as last signalled.
    bool canSeek_ = false;
};

// Publishes the window's player on the session bus when there is one; the object belongs to `parent`.
// Returns nullptr, and says nothing, without a session bus.
Mpris* publishMpris(TForm_player& form, QObject* parent);

}  // namespace quillfen
