/*
 * These tests drive a player window from two sides, the bus commands a desktop would send and the
 * widget actions of a user, and require both to give the same result. Test and window share one
 * thread, so a bus call has to keep the event loop turning until its answer arrives. Each fixture
 * writes its tracks, starts the window and then publishes the media-player object, in that order.
 * Sound runs on a virtual device whose clock moves when a test advances it, so positions are exact
 * numbers. The last tests repeat the main paths through the playerctl program.
 */
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <fstream>
#include <functional>
#include <variant>

#include "WavFile.h"
#include "WindowFixture.h"
#include "WindowSteps.h"
#include "app/Mpris.h"
#include "platform/Files.h"
#include "playback/TimeText.h"

namespace quillfen::testing {
namespace {

constexpr int kRate = 8000;
constexpr std::size_t kFrames = 8000;  // one second each, mono: 16000 bytes
// Follows from the two values above: 8000 frames at 8000 Hz last one second. It has to change with
// them, since tests compare reported lengths with it and use it as the limit for SetPosition.
constexpr qint64 kLengthUs = 1'000'000;
constexpr int kReplyTimeoutMs = 30'000;  // only a hang takes longer

const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
const QString kPlayer = Mpris::kPlayerInterface;

// Collects the signals a client sees.
class SignalRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QDBusMessage> messages;
    // Hands over what was recorded and leaves the list empty, so that a later wait sees nothing
    // but signals that arrived after this call.
    QList<QDBusMessage> take() { return std::exchange(messages, {}); }
  public slots:
    // Takes the whole message instead of typed arguments, so one slot can serve signals with
    // different signatures.
    void record(const QDBusMessage& message) { messages << message; }
};

// Strips the D-Bus wrapping from a received value. Nested variants are peeled by recursion until
// something else appears. Values inside a decoded map are not visited, so callers that need them
// plain unwrap them one by one.
QVariant unwrap(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return unwrap(qvariant_cast<QDBusVariant>(value).variant());
    // A container arrives still marshalled and must be cast by its signature. String-keyed maps
    // and string lists are decoded here; an argument with another signature comes back as it was.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
        const auto argument = qvariant_cast<QDBusArgument>(value);
        if (argument.currentSignature() == QLatin1String("a{sv}")) return qdbus_cast<QVariantMap>(argument);
        if (argument.currentSignature() == QLatin1String("as")) return qdbus_cast<QStringList>(argument);
    }
    return value;
}

// The path bytes of a file:// URL.
std::string fileOfUrl(const QString& url) {
    EXPECT_TRUE(url.startsWith(QLatin1String("file:///"))) << url.toStdString();
    return QByteArray::fromPercentEncoding(url.mid(7).toLatin1()).toStdString();
}

// A window on the virtual device with its media-player object on the test's private session bus, and a
// second connection to that bus that plays the desktop's part.
class MprisBus : public WindowFixture {
  protected:
    // The tracks must exist before start(), since the window is created in the folder as it then
    // stands, and publish() needs that window. start() asks for no media controls, so the object
    // published here is the one under test.
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run on a private session bus";
        ASSERT_TRUE(client.isConnected());
        writeTracks();
        start();
        publish();
    }

    void writeTracks() {
        // The start values lie 10000 apart while a file has 8000 frames, so the value of the next
        // sample can show which track sounds and how far into it playback is.
        for (const auto& [name, first] : {std::pair{"a.wav", 0}, {"b.wav", 10000}, {"c.wav", 20000}})
            ASSERT_TRUE(
                writeWav(path(name), kRate, 1, countingSamples(kFrames, static_cast<std::int16_t>(first))));
    }

    // Needs a started window. Getting the plain service name also proves that the window before it
    // gave the name up, which matters when a test restarts the window many times; call() addresses
    // that name and would otherwise talk to another object or to nobody.
    void publish() {
        mpris = publishMpris(*form, form.get());
        ASSERT_NE(mpris, nullptr);
        ASSERT_EQ(mpris->serviceName(), Mpris::kServiceName);
    }

    // A fresh folder state, engine and window without the bus, for the same steps done with the buttons.
    void restartWithoutBus() {
        // The window goes first because it was started on the engine that is replaced below. The
        // mpris pointer is cleared with it, so that nothing here can reach the old window's
        // object.
        form.reset();
        mpris = nullptr;
        // A new device and engine put the clock and the stream back to their beginning, and the
        // new dialogs carry no old messages. The track files stay, so both runs of a scenario work
        // on the same folder.
        device = engine::createVirtualDevice();
        engine = engine::createVirtualEngine(device);
        dialogs = RecordingDialogs();
        start();
    }

    // Calls a method as a desktop would, running the window's event loop until the answer is in.
    QDBusMessage call(const QString& interface, const QString& method, const QVariantList& args = {}) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(Mpris::kServiceName, Mpris::kObjectPath, interface, method);
        message.setArguments(args);
        // The call must not block: the object that answers lives in this same thread and gets its
        // turn when the event loop runs. The wait lasts one second longer than the call's own
        // limit (31 s against 30 s), so a hung method ends as an error reply before the wait gives
        // up.
        QDBusPendingCall pending = client.asyncCall(message, kReplyTimeoutMs);
        EXPECT_TRUE(QTest::qWaitFor([&] { return pending.isFinished(); }, kReplyTimeoutMs + 1000))
            << method.toStdString();
        const QDBusMessage reply = pending.reply();
        return reply;
    }
    // Expects a normal reply, not an error. A command the player ignores, such as SetPosition for
    // another track, must therefore still be answered without complaint. Tests that expect a
    // refusal use call() directly.
    void command(const QString& method, const QVariantList& args = {}) {
        const QDBusMessage reply = call(kPlayer, method, args);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
            << method.toStdString() << ": " << reply.errorMessage().toStdString();
    }
    QVariant property(const QString& interface, const QString& name) {
        const QDBusMessage reply = call(kProperties, QStringLiteral("Get"), {interface, name});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << name.toStdString();
        // An error reply without arguments becomes an invalid variant, so the test goes on and
        // fails on the comparison that follows.
        return reply.arguments().isEmpty() ? QVariant() : unwrap(reply.arguments().front());
    }
    QVariantMap allProperties(const QString& interface) {
        const QDBusMessage reply = call(kProperties, QStringLiteral("GetAll"), {interface});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
        QVariantMap map =
            reply.arguments().isEmpty() ? QVariantMap() : unwrap(reply.arguments().front()).toMap();
        // The values may still be wrapped after the map itself is decoded, and the tests compare
        // their exact types.
        for (auto it = map.begin(); it != map.end(); ++it) *it = unwrap(*it);
        return map;
    }
    QVariantMap metadata() { return property(kPlayer, QStringLiteral("Metadata")).toMap(); }
    // Asks the bus on each call, so the id belongs to the track that is current now. A caller that
    // wants the id of an earlier track has to keep it before the change.
    QDBusObjectPath trackId() {
        return qvariant_cast<QDBusObjectPath>(metadata().value(QStringLiteral("mpris:trackid")));
    }

    // Records the signals of the player object as the client receives them.
    void listen(SignalRecorder& recorder) {
        // Both signals go to one recorder, which keeps them in the order received. The connection
        // is made by slot name, and signals sent before this call are not seen.
        ASSERT_TRUE(client.connect(Mpris::kServiceName, Mpris::kObjectPath, kProperties,
                                   QStringLiteral("PropertiesChanged"), &recorder,
                                   SLOT(record(QDBusMessage))));
        ASSERT_TRUE(client.connect(Mpris::kServiceName, Mpris::kObjectPath, kPlayer, QStringLiteral("Seeked"),
                                   &recorder, SLOT(record(QDBusMessage))));
    }
    // The player properties that PropertiesChanged signals carried, merged in order.
    static QVariantMap changedProperties(const QList<QDBusMessage>& messages) {
        QVariantMap changed;
        for (const QDBusMessage& m : messages) {
            // PropertiesChanged carries three arguments: the interface, the changed values and the
            // names that became invalid. Seeked messages share the recorder and are skipped here.
            if (m.member() != QLatin1String("PropertiesChanged") || m.arguments().size() != 3) continue;
            EXPECT_EQ(m.arguments().at(0).toString(), kPlayer);
            const QVariantMap map = unwrap(m.arguments().at(1)).toMap();
            // A later value replaces an earlier one. If the status is signalled as Playing and
            // then as Paused, the result holds Paused.
            for (auto it = map.cbegin(); it != map.cend(); ++it) changed.insert(it.key(), unwrap(it.value()));
        }
        return changed;
    }

    // The bar value a user drags to for a position in microseconds of the current stream.
    int barFor(qint64 us) {
        // One second is 16000 bytes: 8000 frames of two bytes. So 125,000 microseconds give 2000
        // bytes. Multiplying before dividing keeps fractions of a second from being cut to zero.
        // The window's own bar scale then turns bytes into a bar value.
        const auto bytes = static_cast<std::uint64_t>(us * (kRate * 2) / 1'000'000);
        return form->playback().barScale().toBar(bytes);
    }

    // A connection of its own makes the test a separate peer, so calls and signals really travel
    // over the bus.
    QDBusConnection client =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("desktop"));
    // Not owned here. It is valid while the window it was published for exists, and is cleared
    // when that window is replaced.
    Mpris* mpris = nullptr;
};

// Steps of a scenario beside the user's own (list clicks, the device clock, the tick, the buttons): a drag
// of the bar, and the same commands sent over the bus.
enum class Op {
    // The five commands without arguments, BusPlay to BusNext, must stay together and in this
    // order, because run() computes an index into its list of method names from them.
    DragTo,
    BusPlay,
    BusPause,
    BusPlayPause,
    BusStop,
    BusNext,
    BusSeek,
    BusSetPosition,
    BusSetPositionOtherTrack
};
// Microseconds for the bar and the bus.
using Step = testing::Step<Op>;
// Two step lists that must end alike. The expected state is given as well, because two runs that
// both did nothing would also be equal.
struct Scenario {
    const char* name;
    std::vector<Step> bus;
    std::vector<Step> buttons;
    PlayState state;
};

// What the user can see and hear after a scenario.
struct Outcome {
    // All fields take part in the comparison, so a difference in the caption, the selected item or
    // a dialog message fails a scenario even when the sound is the same.
    PlayState state;
    std::string caption, currentFile, status;
    int itemIndex, bar;
    std::uint64_t position;
    QStringList messages;
    int nextSample;
    bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "state " << int(o.state) << ", caption " << o.caption << ", file " << o.currentFile << ", item "
        << o.itemIndex << ", bar " << o.bar << ", position " << o.position << ", messages "
        << o.messages.join('|').toStdString() << ", next sample " << o.nextSample;
}

// Plays one step at a time against the current window and then takes a picture of the result. The
// same code serves the bus run and the button run, so the steps are all that differs.
class MprisMatchesButtons : public MprisBus {
  protected:
    void run(const Step& s) {
        // Steps of the user's own kind go to the shared helper, which gets indexOf() to turn file
        // names into list entries. Whatever passes this point holds an Op.
        if (const auto* op = std::get_if<UserOp>(&s.op))
            return runUserStep(*form, *device, *op, s.arg,
                               [this](const std::string& n) { return indexOf(n); });
        // Read on demand, because commands such as BusPlay carry no number and std::get would
        // throw on them.
        const auto us = [&] { return std::get<qint64>(s.arg); };
        const Op op = std::get<Op>(s.op);
        switch (op) {
            case Op::DragTo:
                form->ScrollBar1->setSliderPosition(barFor(us()));
                break;
            case Op::BusPlay:
            case Op::BusPause:
            case Op::BusPlayPause:
            case Op::BusStop:
            case Op::BusNext: {
                // The methods without arguments, in the order of their steps.
                const char* const methods[] = {"Play", "Pause", "PlayPause", "Stop", "Next"};
                // The index is the distance from BusPlay: BusStop lies three places after it and
                // picks methods[3], "Stop".
                command(QString::fromLatin1(methods[static_cast<int>(op) - static_cast<int>(Op::BusPlay)]));
                break;
            }
            case Op::BusSeek:
                command(QStringLiteral("Seek"), {us()});
                break;
            case Op::BusSetPosition:
                // The id is fetched just before the command, so the request names the current
                // track and its position alone decides whether it is obeyed.
                command(QStringLiteral("SetPosition"), {QVariant::fromValue(trackId()), us()});
                break;
            case Op::BusSetPositionOtherTrack:
                // The id is a well-formed object path, so the request passes as a valid D-Bus call
                // and is turned down for naming a track other than the current one.
                command(
                    QStringLiteral("SetPosition"),
                    {QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/quillfen/track/999"))), us()});
                break;
        }
    }

    Outcome outcome() {
        Outcome o{state(),
                  form->windowTitle().toStdString(),
                  form->playback().currentFile(),
                  form->Edit1->text().toStdString(),
                  form->itemIndex(),
                  form->ScrollBar1->value(),
                  form->playback().stream() ? position() : 0,
                  dialogs.takeMessages(),
                  -1};
        // Must come last: nextSample() advances the device by one frame, which would shift the
        // position recorded above by two bytes.
        o.nextSample = nextSample();
        return o;
    }
};

TEST_F(MprisMatchesButtons, BusCommandsLeaveTheWindowAsTheButtonsAndTheBarDo) {
    using enum UserOp;
    using enum Op;
    // Each row pairs a bus command with what a user would do for the same effect. For the relative
    // Seek, 800 frames are 100,000 microseconds, so an offset of 250,000 must match a drag to
    // 350,000. For ignored commands the button list simply lacks a last step. The limit is tested
    // one microsecond outside the track at either end, with -1 and 1,000,001.
    const Scenario scenarios[] = {
        {"Play starts the selected entry",
         {{Click, "b.wav"}, {BusPlay}},
         {{Click, "b.wav"}, {Play}},
         PlayState::Playing},
        {"Play with no file chosen shows the missing-file message",
         {{BusPlay}},
         {{Play}},
         PlayState::Stopped},
        {"Pause, then PlayPause resumes where it paused",
         {{DoubleClick, "a.wav"}, {Advance, 2000}, {BusPause}, {Advance, 500}, {BusPlayPause}},
         {{DoubleClick, "a.wav"}, {Advance, 2000}, {Pause}, {Advance, 500}, {Play}},
         PlayState::Playing},
        {"PlayPause while playing pauses",
         {{DoubleClick, "b.wav"}, {Advance, 1000}, {BusPlayPause}},
         {{DoubleClick, "b.wav"}, {Advance, 1000}, {Pause}},
         PlayState::Paused},
        {"Stop stops",
         {{DoubleClick, "a.wav"}, {Advance, 10}, {BusStop}},
         {{DoubleClick, "a.wav"}, {Advance, 10}, {Stop}},
         PlayState::Stopped},
        {"Next plays the entry after the selected one",
         {{Click, "#last"}, {Play}, {Click, "a.wav"}, {BusNext}},
         {{Click, "#last"}, {Play}, {Click, "a.wav"}, {Next}},
         PlayState::Playing},
        {"Next on the last entry only selects the first",
         {{DoubleClick, "#last"}, {BusNext}},
         {{DoubleClick, "#last"}, {Next}},
         PlayState::Playing},
        {"SetPosition seeks as a drag of the bar",
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Tick}, {BusSetPosition, 500'000}},
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Tick}, {DragTo, 500'000}},
         PlayState::Playing},
        {"SetPosition while paused",
         {{DoubleClick, "c.wav"}, {Advance, 100}, {Tick}, {Pause}, {BusSetPosition, 750'000}},
         {{DoubleClick, "c.wav"}, {Advance, 100}, {Tick}, {Pause}, {DragTo, 750'000}},
         PlayState::Paused},
        {"Seek moves from where it plays",
         {{DoubleClick, "a.wav"}, {Advance, 800}, {Tick}, {BusSeek, 250'000}},
         {{DoubleClick, "a.wav"}, {Advance, 800}, {Tick}, {DragTo, 350'000}},
         PlayState::Playing},
        {"Seek back past the start goes to the start",
         {{DoubleClick, "b.wav"}, {Advance, 4000}, {Tick}, {BusSeek, -10'000'000}},
         {{DoubleClick, "b.wav"}, {Advance, 4000}, {Tick}, {DragTo, 0}},
         PlayState::Playing},
        {"Seek past the end is Next",
         {{Click, "#last"}, {Play}, {Click, "a.wav"}, {BusSeek, 2'000'000}},
         {{Click, "#last"}, {Play}, {Click, "a.wav"}, {Next}},
         PlayState::Playing},
        {"Seek by the largest offset does not wrap around",
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Tick}, {BusSeek, std::numeric_limits<qint64>::min()}},
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Tick}, {DragTo, 0}},
         PlayState::Playing},
        {"SetPosition for another track is ignored",
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Tick}, {BusSetPositionOtherTrack, 500'000}},
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Tick}},
         PlayState::Playing},
        {"SetPosition past the length is ignored",
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Tick}, {BusSetPosition, kLengthUs + 1}},
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Tick}},
         PlayState::Playing},
        {"SetPosition before the start is ignored",
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Tick}, {BusSetPosition, -1}},
         {{DoubleClick, "a.wav"}, {Advance, 100}, {Tick}},
         PlayState::Playing},
    };
    // Both runs begin from a fresh window and a device at rest, so no scenario depends on the one
    // before it.
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        restartWithoutBus();
        publish();
        for (const Step& step : s.bus) run(step);
        const Outcome byBus = outcome();

        // This run has no media-player object at all, which makes the window by itself the
        // standard the bus run is measured against.
        restartWithoutBus();
        for (const Step& step : s.buttons) run(step);
        const Outcome byButtons = outcome();

        EXPECT_EQ(byBus, byButtons);
        EXPECT_EQ(byBus.state, s.state);
    }
}

TEST_F(MprisBus, StatusAndMetadataFollowThePlayerAndTheirChangesAreSignalled) {
    SignalRecorder recorder;
    // Listening starts before anything happens, so the signals of the first track start cannot be
    // lost.
    listen(recorder);
    EXPECT_EQ(property(kPlayer, QStringLiteral("PlaybackStatus")).toString(), "Stopped");
    // With nothing loaded, the metadata holds a single entry, the interface's reserved id for no
    // track; there is no title, address or length.
    EXPECT_EQ(metadata(),
              (QVariantMap{{"mpris:trackid", QVariant::fromValue(QDBusObjectPath(QStringLiteral(
                                                 "/org/mpris/MediaPlayer2/TrackList/NoTrack")))}}));

    // The user starts a track in the window: the bus hears of it.
    form->setItemIndex(indexOf("b.wav"));
    form->ListBox1DblClick();
    // Looks at the recorded messages without taking them, because the changes may be spread over
    // several signals. The wait ends once all the names have been seen in some message, and the
    // caller then takes the whole batch.
    const auto heard = [&](const QStringList& names) {
        return QTest::qWaitFor(
            [&] {
                const QVariantMap changed = changedProperties(recorder.messages);
                return std::all_of(names.begin(), names.end(), [&](auto& n) { return changed.contains(n); });
            },
            kReplyTimeoutMs);
    };
    ASSERT_TRUE(heard({"PlaybackStatus", "Metadata", "CanSeek"}));
    QVariantMap changed = changedProperties(recorder.take());
    EXPECT_EQ(changed.value("PlaybackStatus").toString(), "Playing");
    EXPECT_EQ(changed.value("CanSeek"), true);
    const QVariantMap first = changed.value("Metadata").toMap();
    // What was signalled must equal what a client gets by asking, or clients that cache the signal
    // would show something else than clients that ask.
    EXPECT_EQ(first, metadata());
    EXPECT_EQ(first.value("xesam:title").toString(), "b.wav");
    EXPECT_EQ(fileOfUrl(first.value("xesam:url").toString()), path("b.wav"));
    // The type is checked apart from the value: a 32-bit number would compare equal, yet clients
    // expect a 64-bit one.
    EXPECT_EQ(first.value("mpris:length").metaType(), QMetaType::fromType<qlonglong>());
    EXPECT_EQ(first.value("mpris:length").toLongLong(), kLengthUs);
    EXPECT_EQ(first.value("mpris:trackid").metaType(), QMetaType::fromType<QDBusObjectPath>());

    // 2000 frames at 8000 Hz are a quarter of a second. No tick runs in between, so the reported
    // position has to come from playback itself and not from the last label update.
    device->advance(2000);
    const QVariant position = property(kPlayer, QStringLiteral("Position"));
    EXPECT_EQ(position.metaType(), QMetaType::fromType<qlonglong>());
    EXPECT_EQ(position.toLongLong(), 250'000);

    // Commands from the bus are signalled at once.
    command(QStringLiteral("Next"));
    command(QStringLiteral("Pause"));
    ASSERT_TRUE(heard({"PlaybackStatus", "Metadata"}));
    changed = changedProperties(recorder.take());
    // A track was loaded before and after Next, so CanSeek stayed true and must not be repeated.
    EXPECT_FALSE(changed.contains("CanSeek")) << "announced though it did not change";
    EXPECT_EQ(changed.value("PlaybackStatus").toString(), "Paused");
    const QVariantMap second = changed.value("Metadata").toMap();
    EXPECT_EQ(fileOfUrl(second.value("xesam:url").toString()), form->playback().currentFile());
    // A new track needs a new id, since the id is what lets the player reject a SetPosition that
    // was meant for the track before.
    EXPECT_NE(qvariant_cast<QDBusObjectPath>(second.value("mpris:trackid")),
              qvariant_cast<QDBusObjectPath>(first.value("mpris:trackid")));
    EXPECT_EQ(second, metadata());

    // A seek from the bus and one by the user on the bar both say where playback went.
    command(QStringLiteral("SetPosition"), {QVariant::fromValue(trackId()), qint64{500'000}});
    // The recorder was emptied above and playback is paused, so the seek is the one thing that can
    // produce a message. Exactly one is allowed: a second Seeked or a property change would raise
    // the count.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.messages.isEmpty(); }, kReplyTimeoutMs));
    QList<QDBusMessage> seeks = recorder.take();
    ASSERT_EQ(seeks.size(), 1);
    EXPECT_EQ(seeks.front().member(), "Seeked");
    EXPECT_EQ(seeks.front().arguments().value(0).toLongLong(), 500'000);

    // Moves the bar as a user does, without the bus. 125,000 microseconds are byte 2000, which
    // converts back without rounding, so the signal can be compared exactly.
    form->ScrollBar1->setSliderPosition(barFor(125'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.messages.isEmpty(); }, kReplyTimeoutMs));
    seeks = recorder.take();
    ASSERT_EQ(seeks.size(), 1);
    EXPECT_EQ(seeks.front().member(), "Seeked");
    EXPECT_EQ(seeks.front().arguments().value(0).toLongLong(), 125'000);
}

// The rules that checkers of this interface apply, each checked after every kind of step that could break
// it: Seeked after every jump, carrying the position then reported; the position within 0 .. length and
// equal to what the labels show; no Position and no CanControl in any change signal, CanControl always
// true; every other Can* change announced; SetPosition for a track id no longer current ignored.
TEST_F(MprisBus, EveryJumpAndStepFollowsTheInterfacesRules) {
    constexpr qint64 kLongUs = 5'000'000;
    // Five seconds long, so that the rows below have room to jump about. Both files are written
    // after the window has read the folder, hence the refresh that follows.
    ASSERT_TRUE(writeWav(path("long.wav"), kRate, 1, countingSamples(5 * kFrames)));
    std::ofstream(path("text.mp3")) << "not audio\n";
    form->RefreshTrackList();
    const int longEntry = indexOf("long.wav");
    ASSERT_GE(longEntry, 0);
    SignalRecorder recorder;
    listen(recorder);
    const QString separator = systemTimeSeparator();
    // Filled by the restart row and used by the row after it, so these two must stay neighbours in
    // this order.
    QDBusObjectPath staleTrack;

    struct Row {
        const char* name;
        std::function<void()> act;
        // When true, a Seeked signal must arrive; when false, hearing one fails the row.
        bool jumps;
        // The labels show the position (not so after Stop, which leaves them as they were).
        bool labelsShowIt;
    };
    // The rows form one continuous session: each starts in the state the row above left behind, so
    // moving or removing one changes what the later ones test.
    const Row rows[] = {
        {"double-click starts a track",
         [&] {
             doubleClick(longEntry);
             // The fixture keeps Timer1 from reaching the window, so the tick that updates the
             // labels is run by hand.
             form->Timer1Timer();
         },
         false, true},
        {"the tick while playing",
         [&] {
             device->advance(kFrames);
             form->Timer1Timer();
         },
         false, true},
        {"a drag of the bar", [&] { form->ScrollBar1->setSliderPosition(barFor(2'500'000)); }, true, true},
        {"the Right key on the bar", [&] { QTest::keyClick(form->ScrollBar1, Qt::Key_Right); }, true, true},
        {"the End key", [&] { QTest::keyClick(form->ScrollBar1, Qt::Key_End); }, true, true},
        {"the Home key", [&] { QTest::keyClick(form->ScrollBar1, Qt::Key_Home); }, true, true},
        {"SetPosition",
         [&] {
             command("SetPosition", {QVariant::fromValue(trackId()), qint64{1'000'000}});
         },
         true, true},
        {"a relative Seek", [&] { command("Seek", {qint64{1'500'000}}); }, true, true},
        {"Pause",
         [&] {
             // The rows above lead to 1.0 s and then 2.5 s; 777 more frames add 0.097125 s. The
             // pause therefore falls at 2,597,125 microseconds, between two whole seconds.
             device->advance(777);
             form->Button2->click();
         },
         false, true},
        {"a seek with the bar while paused", [&] { form->ScrollBar1->setSliderPosition(barFor(4'000'000)); },
         true, true},
        {"Play resumes", [&] { form->Button1->click(); }, false, true},
        {"a restart: double-click on the playing track",
         [&] {
             // The id has to be read before the double-click, which loads the same file again as a
             // new track with a new id.
             staleTrack = trackId();
             device->advance(100);
             doubleClick(longEntry);
             form->Timer1Timer();
         },
         true, true},
        {"SetPosition with the id of the track before is ignored",
         [&] {
             command("SetPosition", {QVariant::fromValue(staleTrack), qint64{3'000'000}});
         },
         false, true},
        {"played to its end", [&] { device->advance(6 * kFrames); }, false, false},
        {"Stop", [&] { form->Button3->click(); }, true, false},
        {"a file that cannot be loaded", [&] { doubleClick(indexOf("text.mp3")); }, false, false},
    };

    // From here on this copy is changed by signals alone. Comparing it with the property after
    // each row reveals a change that was never announced.
    bool canSeek = property(kPlayer, "CanSeek").toBool();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops signals left over from the row before, which would otherwise be counted for this
        // one.
        recorder.take();
        row.act();
        // These questions also run the event loop, which lets signals sent before the answers come
        // in. The device clock stands still meanwhile, so the position is the same one a Seeked
        // signal should have carried.
        const qint64 position = property(kPlayer, "Position").toLongLong();
        const QVariantMap meta = metadata();
        // Metadata without a length gives 0, and the range check below then demands a position of
        // 0 too.
        const qint64 length = meta.value("mpris:length").toLongLong();
        if (row.jumps) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return std::any_of(recorder.messages.begin(), recorder.messages.end(),
                                       [](auto& m) { return m.member() == QLatin1String("Seeked"); });
                },
                kReplyTimeoutMs));
        }
        const QList<QDBusMessage> heard = recorder.take();
        qint64 lastSeeked = -1;
        for (const QDBusMessage& m : heard) {
            if (m.member() == QLatin1String("Seeked")) {
                lastSeeked = m.arguments().value(0).toLongLong();
                continue;
            }
            const QVariantMap changed = unwrap(m.arguments().value(1)).toMap();
            const QStringList invalidated = unwrap(m.arguments().value(2)).toStringList();
            // A property can be announced with its value or merely by name as invalid, so both
            // places are searched.
            for (const char* never : {"Position", "CanControl"}) {
                EXPECT_FALSE(changed.contains(never) || invalidated.contains(never)) << never;
            }
            if (changed.contains("CanSeek")) canSeek = unwrap(changed.value("CanSeek")).toBool();
        }
        // -1: no Seeked was heard.
        EXPECT_EQ(lastSeeked, row.jumps ? position : -1);
        EXPECT_GE(position, 0);
        EXPECT_LE(position, length);
        EXPECT_EQ(property(kPlayer, "CanSeek").toBool(), canSeek) << "a CanSeek change went unannounced";
        // A loaded stream is what makes seeking possible: the value turns true in the first row
        // and false again when the last file fails to load.
        EXPECT_EQ(canSeek, form->playback().stream() != 0);
        EXPECT_EQ(property(kPlayer, "CanControl").toBool(), true);
        if (row.labelsShowIt) {
            // The label text is made from a fraction of a day, so microseconds become seconds and
            // then days: 2,500,000 are 2.5 / 86400.
            EXPECT_EQ(form->Label1->text(),
                      timeText(static_cast<double>(position) / 1e6 / 86400.0, separator));
            EXPECT_EQ(form->Label2->text(), timeText(static_cast<double>(length) / 1e6 / 86400.0, separator));
            EXPECT_EQ(length, kLongUs);
        }
    }
    // The failed file is still the current one, which shows that the last row really tried to load
    // it.
    EXPECT_EQ(form->playback().currentFile(), path("text.mp3"));
}

TEST_F(MprisBus, PropertiesHaveTheInterfacesValuesAndTypes) {
    const auto expectAll = [&](const QString& interface, const QVariantMap& expected) {
        SCOPED_TRACE(interface.toStdString());
        const QVariantMap all = allProperties(interface);
        // Goes through the expected entries, so an additional property on the interface does not
        // fail the test, but an absent one does.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            ASSERT_TRUE(all.contains(it.key()));
            // Numbers of different types can compare equal as variants, so the type needs a check
            // of its own; a client may reject a Position that is not 64-bit.
            EXPECT_EQ(all.value(it.key()).metaType(), it.value().metaType());
            EXPECT_EQ(all.value(it.key()), it.value());
        }
    };
    expectAll(kRoot, {{"CanQuit", true},
                      {"CanRaise", true},
                      {"HasTrackList", false},
                      {"Identity", "quillfen"},
                      {"DesktopEntry", "quillfen"},
                      {"SupportedUriSchemes", QStringList()},
                      {"SupportedMimeTypes", QStringList()}});
    expectAll(kPlayer, {{"PlaybackStatus", "Stopped"},
                        {"Rate", 1.0},
                        {"MinimumRate", 1.0},
                        {"MaximumRate", 1.0},
                        {"Volume", 1.0},
                        {"Position", qlonglong{0}},
                        {"CanGoNext", true},
                        {"CanGoPrevious", false},
                        {"CanPlay", true},
                        {"CanPause", true},
                        // Nothing is loaded yet: there is nothing to seek in.
                        {"CanSeek", false},
                        {"CanControl", true}});
}

TEST_F(MprisBus, TheUrlCarriesThePathBytesPercentEncoded) {
    // Each odd character would harm an address if left as it is: % starts an escape, # a fragment
    // and ? a query. The byte 0xff has to appear as %FF, and would be lost if the path went
    // through text.
    const std::string name = "odd %#? name \xff.wav";  // not UTF-8
    ASSERT_TRUE(writeWav(path(name), kRate, 1, countingSamples(100)));
    form->RefreshTrackList();
    ASSERT_GE(indexOf(name), 0);
    form->setItemIndex(indexOf(name));
    form->ListBox1DblClick();
    ASSERT_EQ(state(), PlayState::Playing);

    const QString url = metadata().value("xesam:url").toString();
    for (const QChar c : url)
        EXPECT_TRUE(c.unicode() > 0x20 && c.unicode() < 0x7f && c != '#' && c != '?') << url.toStdString();
    // Decoding must give back the exact bytes on disk, which is what a client needs to open the
    // file. The title below is for display and goes through displayPath() instead.
    EXPECT_EQ(fileOfUrl(url), path(name));
    EXPECT_TRUE(QUrl(url, QUrl::StrictMode).isValid());
    EXPECT_EQ(metadata().value("xesam:title").toString(), platform::displayPath(name));
    // QTemporaryDir cannot remove a name that is not UTF-8.
    std::filesystem::remove(path(name));
}

TEST_F(MprisBus, CommandsAreRefusedWhileAModalBoxIsOpen) {
    // An entry is selected first, so that Play would have something to start and the stopped state
    // below is due to the refusal.
    form->setItemIndex(indexOf("a.wav"));
    form->ListBox1Click();
    QDialog box;
    box.setWindowModality(Qt::ApplicationModal);
    // show() returns at once, where exec() would hold the test in the dialog's own loop.
    box.show();
    ASSERT_TRUE(
        QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, kReplyTimeoutMs));
    for (const char* method : {"Play", "PlayPause", "Next"}) {
        SCOPED_TRACE(method);
        const QDBusMessage reply = call(kPlayer, QString::fromLatin1(method));
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(state(), PlayState::Stopped);
    }
    // Quit is refused as well, so the window cannot be closed underneath an open box.
    EXPECT_EQ(call(kRoot, QStringLiteral("Quit")).type(), QDBusMessage::ErrorMessage);
    EXPECT_FALSE(form->closed());

    box.close();
    ASSERT_TRUE(
        QTest::qWaitFor([] { return QApplication::activeModalWidget() == nullptr; }, kReplyTimeoutMs));
    // The same command now works, which ties the earlier errors to the open box and nothing else.
    command(QStringLiteral("Play"));
    EXPECT_EQ(state(), PlayState::Playing);
}

TEST_F(MprisBus, QuitClosesTheWindowAndLaterCommandsAreRefused) {
    // Shown first, because a window that was never visible would pass the check below without
    // having been closed.
    form->show();
    EXPECT_EQ(call(kRoot, QStringLiteral("Quit")).type(), QDBusMessage::ReplyMessage);
    // Quit may be answered before the window has closed, so the closing is waited for separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->closed(); }, kReplyTimeoutMs));
    EXPECT_FALSE(form->isVisible());
    // The closed window's object is still on the bus, as the fixture keeps the form alive, and it
    // must answer with an error instead of starting playback or showing a message.
    EXPECT_EQ(call(kPlayer, QStringLiteral("Play")).type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(dialogs.messages, QStringList());
}

TEST_F(MprisBus, OpenUriIsNotSupportedAndSaysSo) {
    const QDBusMessage reply =
        call(kPlayer, QStringLiteral("OpenUri"), {QStringLiteral("file:///music/x.wav")});
    // An error is the proper answer here and agrees with the empty list of URI schemes among the
    // properties; a normal reply would tell the client that the file is being opened.
    EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(reply.errorName(), "org.freedesktop.DBus.Error.NotSupported");
}

TEST_F(MprisBus, ASecondPlayerTakesAnInstanceName) {
    // Works on the same window but through another connection, so the bus sees two competing
    // owners. The first keeps the plain name, and in a process with the id 4321 the second ends in
    // ".instance4321".
    Mpris second(form->playback(), *form);
    ASSERT_TRUE(
        second.publish(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"))));
    EXPECT_EQ(second.serviceName(), Mpris::kServiceName + QStringLiteral(".instance") +
                                        QString::number(QCoreApplication::applicationPid()));
}

// playerctl is what a user types, and what many desktops' media keys end in: it must find and drive the
// player the same way.
class PlayerctlClient : public MprisBus {
  protected:
    // Runs playerctl while the window's event loop goes on; returns its output, trimmed.
    std::string playerctl(const QStringList& args) {
        QProcess process;
        process.setProgram(program_);
        process.setArguments(QStringList{QStringLiteral("--player=quillfen")} + args);
        process.start();
        // playerctl sends its questions to this very thread. Waiting with the process's own
        // blocking call would leave them unanswered, so the event loop runs until the program has
        // ended.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kReplyTimeoutMs));
        EXPECT_EQ(process.exitCode(), 0)
            << args.join(' ').toStdString() << ": " << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput().trimmed().toStdString();
    }
    // The program is looked up before the window is built. A failed check in SetUp keeps the test
    // body from running.
    void SetUp() override {
        program_ = QStandardPaths::findExecutable(QStringLiteral("playerctl"));
        ASSERT_FALSE(program_.isEmpty()) << "playerctl is not installed (scripts/install-deps installs it)";
        MprisBus::SetUp();
    }
    QString program_;
};

TEST_F(PlayerctlClient, PlayPausePositionAndNextReachTheWindow) {
    // Names are taken from the list as the window orders it, so the test does not assume which
    // file comes first.
    const std::string first = platform::fileNamePart(form->EntryPath(0));
    const std::string second = platform::fileNamePart(form->EntryPath(1));
    form->setItemIndex(0);
    form->ListBox1Click();
    EXPECT_EQ(playerctl({"status"}), "Stopped");

    playerctl({"play"});
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_EQ(form->windowTitle().toStdString(), first);
    EXPECT_EQ(playerctl({"status"}), "Playing");
    EXPECT_EQ(playerctl({"metadata", "xesam:title"}), first);
    EXPECT_EQ(playerctl({"metadata", "mpris:length"}), "1000000");

    playerctl({"position", "0.25"});
    // A quarter of 16000 bytes. The device clock has not been advanced since play, so the position
    // is exactly where playerctl put it.
    EXPECT_EQ(position(), 4000u);
    EXPECT_EQ(form->ScrollBar1->value(), 4000);

    playerctl({"pause"});
    EXPECT_EQ(state(), PlayState::Paused);
    EXPECT_EQ(playerctl({"status"}), "Paused");
    // While playing, playerctl adds the time since it asked; paused, the position is the player's own.
    EXPECT_EQ(playerctl({"position"}), "0.250000");

    // Sent while paused: the next entry must start playing and not take over the pause.
    playerctl({"next"});
    EXPECT_EQ(state(), PlayState::Playing);
    EXPECT_EQ(form->windowTitle().toStdString(), second);
    EXPECT_EQ(playerctl({"metadata", "xesam:title"}), second);
}

TEST_F(PlayerctlClient, FollowReportsThePositionTheLabelsShowAfterASeek) {
    ASSERT_TRUE(writeWav(path("long.wav"), kRate, 1, countingSamples(5 * kFrames)));
    form->RefreshTrackList();
    doubleClick(indexOf("long.wav"));
    device->advance(kFrames);
    form->Timer1Timer();
    form->Button2->click();  // paused, the position is the player's own, not playerctl's estimate

    QProcess follow;
    // Runs until it is killed, printing a line whenever it learns of a new position. Since
    // Position is never part of a change signal, the Seeked signal is what makes it print.
    follow.start(program_, {QStringLiteral("--player=quillfen"), QStringLiteral("--follow"),
                            QStringLiteral("position")});
    const auto nextLine = [&] {
        // Waits for a complete line, because output may arrive in pieces and a partial number
        // would fail the comparison.
        EXPECT_TRUE(QTest::qWaitFor([&] { return follow.canReadLine(); }, kReplyTimeoutMs));
        return follow.readLine().trimmed().toStdString();
    };
    // The 8000 frames played before the pause are one second. Reading this line also ensures that
    // playerctl is connected before the first seek.
    EXPECT_EQ(nextLine(), "1.000000");

    const QString separator = systemTimeSeparator();
    for (const auto& [seconds, printed] :
         {std::pair{2.5, "2.500000"}, {0.75, "0.750000"}, {4.25, "4.250000"}}) {
        SCOPED_TRACE(printed);
        // The targets go forward, back and forward again. Rounding instead of cutting keeps a
        // product just below a whole number from losing a microsecond.
        form->ScrollBar1->setSliderPosition(barFor(std::llround(seconds * 1e6)));
        EXPECT_EQ(nextLine(), printed);
        EXPECT_EQ(form->Label1->text(), timeText(seconds / 86400.0, separator));
    }
    follow.kill();
    // Collects the killed process, so that it is no longer running when its QProcess is destroyed.
    follow.waitForFinished();
}

}  // namespace
}  // namespace quillfen::testing

#include "MprisTest.moc"
