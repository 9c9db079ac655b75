#pragma once

namespace quillfen::engine {

// What can go wrong inside the engine; the last one is kept per engine (lastEngineError in Engine.h).
enum class EngineError {
    None,
    NoServer,        // no sound server or device to play on (Init, ChannelPlay)
    NotInitialized,  // a call that needs the device before Init succeeded
    NoSuchStream,    // a handle that names no stream (0, freed, never made)
    FileOpen,        // the file cannot be opened or read at all
    NotAudio,        // the content is neither an MP3 nor a WAV the engine can decode
    OutputFailed,    // the server refused the stream or went away
    NotPlaying,      // a pause of a stream that is not playing
    Unsupported,     // a mode or option the engine does not have (memory streams, non-byte positions)
};

// The error in words, for messages and test failures.
const char* describe(EngineError error);

}  // namespace quillfen::engine
