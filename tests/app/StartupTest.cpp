// Start-up's fatal paths and the order of shut-down, seen from the engine's side.
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include "ForwardingEngine.h"
#include "Messages.h"
#include "WavFile.h"
#include "WindowFixture.h"

namespace quillfen::testing {
namespace {

// The virtual engine with the calls that matter to start-up and shut-down written down, and a version
// that can be made wrong.
class RecordingEngine final : public ForwardingEngine {
  public:
    using ForwardingEngine::ForwardingEngine;

    std::uint32_t version = 0;  // 0: the inner engine's own
    // Entries stand in call order, and the stream calls carry their handle, as in "StreamFree 3".
    // A test clears the list to look at one phase alone.
    std::vector<std::string> calls;

    std::uint32_t GetVersion() override { return version ? version : ForwardingEngine::GetVersion(); }
    bool Init(int device, std::uint32_t freq, std::uint32_t flags, void* window, const void* guid) override {
        // The call is noted before it is forwarded, so an Init that fails still counts as tried;
        // the case without sound output relies on that.
        calls.push_back("Init");
        return ForwardingEngine::Init(device, freq, flags, window, guid);
    }
    bool ChannelStop(StreamHandle s) override {
        calls.push_back("ChannelStop " + std::to_string(s));
        return ForwardingEngine::ChannelStop(s);
    }
    bool StreamFree(StreamHandle s) override {
        calls.push_back("StreamFree " + std::to_string(s));
        return ForwardingEngine::StreamFree(s);
    }
    bool Stop() override {
        calls.push_back("Stop");
        return ForwardingEngine::Stop();
    }
    bool Free() override {
        calls.push_back("Free");
        return ForwardingEngine::Free();
    }
};

// Counts the times a window of the program was shown.
class ShowCounter : public QObject {
  public:
    int shown = 0;
    // Installed on the application, the filter sees events for every object, so the cast narrows
    // the count to the player's window. Returning false lets each event go on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<TForm_player*>(watched)) ++shown;
        return false;
    }
};

class Startup : public WindowFixture {
  protected:
    // The form is built on the recorder instead of the fixture's own engine. Its timer is stopped
    // at once, so no tick adds calls until a test starts it again.
    void createForm() {
        form = std::make_unique<TForm_player>(recording, dialogs);
        form->Timer1->stop();
    }
    // This initialiser runs before SetUp, so the fixture must already have its engine when it is
    // constructed.
    RecordingEngine recording{*engine};
};

TEST_F(Startup, AFatalEngineErrorIsShownAfterTheScanThenTheProgramEndsWithStatusZeroAndTheWindowGone) {
    struct Case {
        const char* name;
        std::uint32_t version;
        bool outputAvailable;
        QString text;
        bool initTried;
    };
    const Case cases[] = {
        {"wrong engine version", 0x02030000, true, kWrongEngineVersion, false},
        {"no sound output", 0, false, kAudioInitFailed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Dialogs and calls start afresh for each case: the fatal texts are compared as a whole
        // list, so one left from the first case would fail the second.
        dialogs = RecordingDialogs();
        recording.calls.clear();
        recording.version = c.version;
        device->setAvailable(c.outputAvailable);
        ShowCounter counter;
        qApp->installEventFilter(&counter);
        createForm();
        EXPECT_EQ(startUp(*form, dialogs), std::optional<int>(0));
        // Pending events run while the filter is still installed, so a late second showing would
        // be counted too.
        QCoreApplication::processEvents();
        qApp->removeEventFilter(&counter);
        EXPECT_EQ(dialogs.fatals, QStringList{c.text});
        // The window is up during the scan, and gone once the engine has failed.
        EXPECT_EQ(counter.shown, 1);
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(std::count(recording.calls.begin(), recording.calls.end(), "Init"), c.initTried ? 1 : 0);
        // The scan ran before the engine was tested.
        EXPECT_EQ(form->Edit1->text(), QStringLiteral("Found: 0 tracks.  "));
        form.reset();
    }
    device->setAvailable(true);
}

TEST_F(Startup, ASoundStartShowsTheWindow) {
    ShowCounter counter;
    qApp->installEventFilter(&counter);
    createForm();
    // An empty optional means there is no exit status and the program goes on, where the fatal
    // paths give 0.
    EXPECT_EQ(startUp(*form, dialogs), std::nullopt);
    qApp->removeEventFilter(&counter);
    EXPECT_EQ(counter.shown, 1);
    EXPECT_TRUE(dialogs.fatals.isEmpty());
}

TEST_F(Startup, FormCloseStopsTheOutputThenFreesTheStreamThenTheEngine) {
    ASSERT_TRUE(writeWav(path("a.wav"), 8000, 1, countingSamples(8000)));
    for (const bool played : {false, true}) {
        SCOPED_TRACE(played ? "after playing" : "never played");
        createForm();
        ASSERT_TRUE(form->FormCreate());
        form->showAtDesignGeometry();
        // Without playing this stays 0, and the form is still expected to make the call, as
        // "StreamFree 0".
        StreamHandle stream = 0;
        if (played) {
            doubleClick(0);
            stream = form->playback().stream();
            ASSERT_NE(stream, 0u);
        }
        // createForm() stopped the timer; it runs again here so that the close happens with ticks
        // due, as in the real program.
        form->Timer1->start();
        recording.calls.clear();
        form->close();
        const std::vector<std::string> expected = {"Stop", "StreamFree " + std::to_string(stream), "Free"};
        // Comparing the whole list checks the order and also rules out extra recorded calls, such
        // as a ChannelStop before Stop.
        EXPECT_EQ(recording.calls, expected);
        QTest::qWait(100);  // no tick reaches the engine once it is released
        EXPECT_EQ(recording.calls, expected);
        form.reset();
    }
}

}  // namespace
}  // namespace quillfen::testing
