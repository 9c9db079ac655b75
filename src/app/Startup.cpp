#include "app/Startup.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <exception>

#include "app/Mpris.h"
#include "app/TForm_player.h"
#include "platform/Dialogs.h"
#include "platform/GuardedApplication.h"

namespace quillfen {

void nameApplication(const char* argv0) {
    QCoreApplication::setApplicationName(platform::applicationTitle(QString::fromLocal8Bit(argv0)));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillfen"));
}

PlayerStart startPlayer(AudioEngine& engine, platform::Dialogs& dialogs, const StartOptions& options) {
    PlayerStart started;
    started.form = std::make_unique<TForm_player>(engine, dialogs);
    TForm_player* const form = started.form.get();
    dialogs.setOwner(form);
    if (auto* guard = dynamic_cast<platform::GuardedApplication*>(QCoreApplication::instance())) {
        guard->setDialogs(&dialogs);
        // The dialogs may go right after the window; the guard must not use them then.
        QObject::connect(form, &QObject::destroyed, guard, [guard, &dialogs] {
            if (guard->dialogs() == &dialogs) guard->setDialogs(nullptr);
        });
    }
    if (options.created) options.created(*form);
    started.exitStatus = startUp(*form, dialogs);
    // Media keys and desktop media controls, once the window is up; without a session bus there are none.
    if (!started.exitStatus && options.mediaControls)
        QTimer::singleShot(0, form, [form] { publishMpris(*form, form); });
    return started;
}

std::optional<int> startUp(TForm_player& form, platform::Dialogs& dialogs) {
    // Shown first: the first scan, which may take seconds on a large tree, runs with the window up.
    form.showAtDesignGeometry();
    try {
        if (!form.FormCreate()) {
            form.hide();
            return 0;
        }
    } catch (const std::exception& error) {
        // The rest of start-up is skipped; the window stays up.
        dialogs.errorBox(QString::fromLocal8Bit(error.what()));
    }
    if (form.closed()) return 0;
    return std::nullopt;
}

}  // namespace quillfen
