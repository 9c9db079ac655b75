#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <cstdint>
#include <string>

#include "playback/AudioEngine.h"
#include "playback/PlaybackController.h"

namespace quillfen {

class TForm_player;

// The player as an MPRIS 2 media player on a D-Bus connection, for media keys and desktop media
// controls. Every command goes through the window's own handlers, so it does exactly what the button
// does. Changes are found on a timer of its own by comparing the player state, so the window's tick does
// no extra work. Lives on the GUI thread.
class Mpris : public QObject, protected QDBusContext {
    Q_OBJECT
  public:
    static inline const QString kObjectPath = QStringLiteral("/org/mpris/MediaPlayer2");
    static inline const QString kServiceName = QStringLiteral("org.mpris.MediaPlayer2.quillfen");
    static inline const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

    Mpris(TForm_player& form, AudioEngine& engine, QObject* parent = nullptr);
    ~Mpris() override;

    // Exports the object and takes the service name (or, when another instance has it, the name with
    // ".instance<pid>"). False when the connection is down or neither name can be had.
    bool publish(QDBusConnection bus);
    const QString& serviceName() const { return service_; }

    // What the interface reports.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    // The engine's position in microseconds; 0 without a stream.
    qint64 position() const;
    QDBusObjectPath trackId() const;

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
    // The position jumped (a seek from the bus or from the position bar), in microseconds.
    void seeked(qint64 position);

  private:
    // Signals what changed since the last look.
    void poll();
    void notifyChanged(const QVariantMap& changed);
    // Seeks through the position bar's own path, to `bytes` of the current stream.
    void seekToBytes(std::uint64_t bytes);
    // Bytes of the current stream per second of sound; 0 without a stream.
    double bytesPerSecond() const;
    qint64 microseconds(std::uint64_t bytes) const;
    qint64 lengthMicroseconds() const;

    TForm_player& form_;
    AudioEngine& engine_;
    QDBusConnection bus_{QString()};
    QString service_;
    QTimer watch_;

    // The state last signalled, and the file the current stream was loaded from.
    PlayState state_ = PlayState::Stopped;
    StreamHandle stream_ = 0;
    std::string streamFile_;
    bool seekPending_ = false;
};

// Publishes the player on the session bus when there is one; the object belongs to `parent`. Returns
// nullptr, and says nothing, without a session bus.
Mpris* publishMpris(TForm_player& form, AudioEngine& engine, QObject* parent);

}  // namespace quillfen
