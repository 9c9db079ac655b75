/*
 * Maps each engine error code to a fixed English phrase through one switch, keeping no state.
 */
#include "engine/EngineError.h"

namespace quillfen::engine {

// The result is a string literal: it lives as long as the program, and the caller must not free
// it.
const char* describe(EngineError error) {
    switch (error) {
        case EngineError::None:
            return "no error";
        case EngineError::NoServer:
            return "no sound server or output device";
        case EngineError::NotInitialized:
            return "the output device is not open";
        case EngineError::NoSuchStream:
            return "no such stream";
        case EngineError::FileOpen:
            return "the file cannot be opened";
        case EngineError::NotAudio:
            return "not an MP3 or WAV file the engine can decode";
        case EngineError::OutputFailed:
            return "the sound server refused the stream or went away";
        case EngineError::NotPlaying:
            return "the stream is not playing";
        case EngineError::Unsupported:
            return "a mode or option the engine does not support";
    }
    // Reached only by a value outside the enumerators, such as a cast integer; without a default
    // label, compilers can warn about an unhandled one.
    return "unknown engine error";
}

}  // namespace quillfen::engine
