#pragma once

#include <cstdlib>
#include <string>

namespace quillfen::testing {

// The private sound server an end-to-end test runs on, started by the test fixture: QF_PULSE_SERVER
// names the script that runs it, QF_PULSE_DIR its folder, QF_SOUND_SERVER its kind.

// Stops ("stop") or starts again ("start") the server; false when it could not, or the test runs
// without one.
inline bool soundServer(const std::string& action) {
    const char* script = std::getenv("QF_PULSE_SERVER");
    const char* dir = std::getenv("QF_PULSE_DIR");
    if (script == nullptr || dir == nullptr) return false;
    const std::string command = std::string("'") + script + "' " + action + " '" + dir + "'";
    return std::system(command.c_str()) == 0;
}

// "pulseaudio" or "pipewire".
inline std::string soundServerKind() {
    const char* kind = std::getenv("QF_SOUND_SERVER");
    return kind != nullptr ? kind : "pulseaudio";
}

}  // namespace quillfen::testing
