#include <QString>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/Mpris.h"
#include "app/TForm_player.h"
#include "engine/Engine.h"
#include "platform/Dialogs.h"
#include "platform/GuardedApplication.h"

namespace {

// Qt aborts when it cannot reach a display; say what is missing in one line instead.
bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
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
    if (!displayAvailable()) {
        std::fprintf(
            stderr,
            "quillfen: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
        return 1;
    }
    platform::GuardedApplication app(argc, argv);
    QCoreApplication::setApplicationName(platform::applicationTitle(QString::fromLocal8Bit(argv[0])));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillfen"));
    const auto dialogs = platform::createQtDialogs();
    app.setDialogs(dialogs.get());
    const auto engine = engine::createPulseEngine();

    TForm_player form(*engine, *dialogs);
    if (const std::optional<int> status = startUp(form, *dialogs)) return *status;
    // Media keys and desktop media controls, once the window is up; without a session bus there are none.
    QTimer::singleShot(0, &form, [&form, &engine] { publishMpris(form, *engine, &form); });
    QApplication::exec();
    return 0;
}
