/*
 * Starts the player: looks in the environment for a display, builds the application, dialogs and
 * engine, then runs the event loop unless startPlayer gave an exit status.
 */
#include <QApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "app/Startup.h"
#include "app/TForm_player.h"
#include "engine/Engine.h"
#include "platform/Dialogs.h"
#include "platform/GuardedApplication.h"

namespace {

// Qt aborts when it cannot reach a display; say what is missing in one line instead.
bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // The name ends at the first colon: "xcb:x" counts as "xcb" and goes on to the variables
    // below, while "offscreen" passes without them.
    if (platform && *platform && QString::fromLocal8Bit(platform).section(QLatin1Char(':'), 0, 0) != "xcb" &&
        QString::fromLocal8Bit(platform).section(QLatin1Char(':'), 0, 0) != "wayland")
        return true;
    const auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillfen;
    // Must precede the application object, whose construction is where Qt would abort.
    if (!displayAvailable()) {
        std::fprintf(
            stderr,
            "quillfen: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
        return 1;
    }
    platform::GuardedApplication app(argc, argv);
    nameApplication(argv[0]);
    const auto dialogs = platform::createQtDialogs();
    const auto engine = engine::createPulseEngine();
    const PlayerStart started = startPlayer(*engine, *dialogs);
    // Tests that a status is present, not its value: a status of 0 ends the program here too.
    if (started.exitStatus) return *started.exitStatus;
    QApplication::exec();
    return 0;
}
