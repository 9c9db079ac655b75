#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "engine/api/AudioEngine.h"

namespace quillfen {

class TForm_player;

namespace platform {
class Dialogs;
}

// The application's name, which titles its boxes (from the program's file name), and its desktop entry.
void nameApplication(const char* argv0);

// What differs where the player is started: the entry, the benchmark and the window tests.
struct StartOptions {
    // Sees the window before it is shown.
    std::function<void(TForm_player&)> created;
    // Publishes the media controls on the session bus once the window is up. The window tests publish on
    // a private bus of their own.
    bool mediaControls = true;
};

// What startPlayer gives back: the window, whatever came of start-up.
struct PlayerStart {
    std::unique_ptr<TForm_player> form;
    // The exit status when start-up ended the program (a fatal error shown, or the window closed during
    // the first scan); none once the window is up.
    std::optional<int> exitStatus;
};

// Starts the player on `engine` as the program does: an exception that escapes a handler is shown
// through `dialogs` (when the application is a platform::GuardedApplication), then startUp, then, on the
// event loop, the media controls. The form must go before `dialogs`.
PlayerStart startPlayer(AudioEngine& engine, platform::Dialogs& dialogs, const StartOptions& options = {});

// The step of start-up that startPlayer runs: the window shown, then FormCreate. Gives the exit status
// as PlayerStart::exitStatus says.
std::optional<int> startUp(TForm_player& form, platform::Dialogs& dialogs);

}  // namespace quillfen
