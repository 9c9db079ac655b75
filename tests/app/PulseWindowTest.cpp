// The window on the real sound server: a private PulseAudio daemon with a null sink, started by the
// test fixture; QF_PULSE_SERVER and QF_PULSE_DIR let the test kill it and bring it back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "WavFile.h"
#include "WindowFixture.h"
#include "app/TForm_player.h"
#include "engine/Engine.h"
#include "platform/Dialogs.h"

namespace quillfen::testing {
namespace {

void server(const char* action) {
    const std::string command =
        std::string(std::getenv("QF_PULSE_SERVER")) + " " + action + " " + std::getenv("QF_PULSE_DIR");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Runs the event loop for a while, as the program's own loop would, and tells whether posted events
// were still being answered throughout.
bool runLoop(int ms) {
    QElapsedTimer clock;
    clock.start();
    qint64 longestGap = 0, last = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    });
    probe.start(10);
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return longestGap < 1000;  // a hang on the server would block for far longer
}

TEST(PulseWindow, ServerKilledWhilePlaying_WindowAnswers_PlayReportsIt_AndWorksOnceTheServerIsBack) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("quillfen-pulse-window-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    ASSERT_TRUE(writeWav((dir / "long.wav").string(), 44100, 1, std::vector<std::int16_t>(44100 * 20, 3000)));

    const auto engine = engine::createPulseEngine();
    RecordingDialogs dialogs;
    {
        TForm_player form(*engine, dialogs);
        ASSERT_TRUE(form.FormCreate());
        form.setItemIndex(0);
        form.ListBox1DblClick();
        ASSERT_EQ(form.playback().playState(), PlayState::Playing);
        EXPECT_TRUE(runLoop(400));
        EXPECT_GT(engine->ChannelGetPosition(form.playback().stream(), kPosByte), 0u);

        server("stop");
        EXPECT_TRUE(runLoop(500));
        form.Button3Click();
        form.Button1Click();
        EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("Ошибка воспроизведения файла")});
        EXPECT_EQ(form.playback().playState(), PlayState::Stopped);

        server("start");
        dialogs.messages.clear();
        form.Button1Click();
        EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(", ").toStdString();
        EXPECT_EQ(form.playback().playState(), PlayState::Playing);
        EXPECT_TRUE(runLoop(400));
        EXPECT_GT(engine->ChannelGetPosition(form.playback().stream(), kPosByte), 0u);
        form.close();
    }
    std::filesystem::current_path(oldCwd);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quillfen::testing
