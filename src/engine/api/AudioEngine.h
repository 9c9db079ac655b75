#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillfen {

// Handle of one engine stream; 0 means none. Handles are never reused within a run.
using StreamHandle = std::uint32_t;

// The interface version this program is built for, in the high 16 bits of GetVersion().
inline constexpr std::uint32_t kEngineInterfaceVersion = 0x0204;

// Position and length mode: bytes of decoded audio, 16-bit signed interleaved samples at the file's own
// rate and channel count (bytes = frames x channels x 2), whatever sample format the file holds and the
// sound server is sent (the file's own: 16-bit, 24-bit, 32-bit or float).
inline constexpr std::uint32_t kPosByte = 0;

// Returned by ChannelGetLength / ChannelGetPosition for a handle that names no stream.
inline constexpr std::uint64_t kEngineError = ~std::uint64_t{0};

// A file opened and its headers read by a FileOpener, not yet a stream. It owns what it opened and
// nothing of the engine; letting it go closes the file (which may block on the file system like any close).
class OpenedFile {
  public:
    virtual ~OpenedFile() = default;
};

// Opens a file as StreamCreateFile does, on any thread: may block on the file system as long as that does.
// It owns everything it uses, so it may be called after the engine that gave it is gone. Null when the file
// is not an MP3 or WAV the engine can play.
using FileOpener = std::function<std::unique_ptr<OpenedFile>(const std::string& path)>;

// The audio engine the window calls. Every method is called on the GUI thread. Decoding and output run on
// the engine's own threads: StreamCreateFile reads on the caller's thread only what the exact length
// needs, Free waits for a decoder call in progress, and the waits for the sound server are bounded (Init,
// ChannelPlay); no other method waits. Opener() gives what reads a file's headers on another thread.
class AudioEngine {
  public:
    virtual ~AudioEngine() = default;

    // 32-bit version; the high 16 bits are the interface version (kEngineInterfaceVersion).
    virtual std::uint32_t GetVersion() = 0;

    // Opens the output device: device -1 is the default. Returns false when there is no sound server or
    // device, after waiting a few seconds at most for one that is starting. window and guid are accepted
    // for the caller's sake and not used.
    virtual bool Init(int device, std::uint32_t freq, std::uint32_t flags, void* window,
                      const void* guid) = 0;

    // Opens a file given by its path bytes (the file system's encoding, not necessarily UTF-8) and returns
    // a new stream handle, or 0 when the file is not an MP3 or WAV the engine can play (recognised by
    // content, not by name). mem must be false; offset 0 and length 0 mean the whole file. Reads what it
    // needs to know the exact length; the stream starts stopped at position 0.
    virtual StreamHandle StreamCreateFile(bool mem, const std::string& path, std::uint64_t offset,
                                          std::uint64_t length, std::uint32_t flags) = 0;

    // What opens files for StreamCreateOpened on any thread (a worker), so that the caller's thread never
    // waits for a file system.
    virtual FileOpener Opener() = 0;

    // A new stream, stopped at position 0, from a file this engine's opener opened; touches no file system
    // (the stream's own worker reads from then on). 0 for null or a file another engine opened.
    virtual StreamHandle StreamCreateOpened(std::unique_ptr<OpenedFile> file) = 0;

    // Starts a stopped stream at its beginning, or resumes a paused one where it stopped. Returns false
    // when the output cannot play (no server, server gone) or the handle names no stream. Waits three
    // seconds at most for the server to take the stream, and as long again to reconnect to one that went.
    virtual bool ChannelPlay(StreamHandle stream, bool restart) = 0;

    // Queues `next`, a stream opened and not played yet, to follow `playing`: with the same rate,
    // channels and sample format on the same output, its first sample right after `playing`'s last one with
    // no silence between; with others on an output of its own that the sound server holds filled and silent,
    // started the moment the server reports `playing` played out. `playing` reports exactly its length once
    // its last sample has been heard; `next` reports 0 until its first sample is heard, counts from there and
    // plays on as if ChannelPlay had started it (ChannelPlay on it returns true). Until `playing` has given
    // its last sample, ChannelStop, a seek or StreamFree of either stream takes `next` off the queue, stopped
    // at 0; of `next`'s samples already handed to the sound server then none is heard. Returns false,
    // changing nothing, when `playing` is not playing or has already given its last sample, when something is
    // queued behind it already, or when a handle names no stream.
    virtual bool ChannelQueue(StreamHandle playing, StreamHandle next) = 0;

    // Pauses at the sample being heard; the position stays there until ChannelPlay.
    virtual bool ChannelPause(StreamHandle stream) = 0;

    // Silences the stream at once; a later ChannelPlay starts it from the beginning.
    virtual bool ChannelStop(StreamHandle stream) = 0;

    // Stops and releases the stream. Tolerates 0 and handles already freed.
    virtual bool StreamFree(StreamHandle stream) = 0;

    // Exact length in bytes (mode kPosByte): for MP3 the gapless length, for WAV the frames that can really
    // be read. kEngineError for a handle that names no stream.
    virtual std::uint64_t ChannelGetLength(StreamHandle stream, std::uint32_t mode) = 0;

    // Bytes the output device has played (what is being heard, not what was decoded ahead). Equals
    // ChannelGetLength exactly once the stream has played to its end, and stays there. kEngineError for a
    // handle that names no stream.
    virtual std::uint64_t ChannelGetPosition(StreamHandle stream, std::uint32_t mode) = 0;

    // Whether the stream was playing when its output went away under it (the sound server died or dropped
    // the stream): nothing sounds and the position holds at what was heard; ChannelPlay continues from
    // there once a server answers. Cheap, no server traffic. False for a handle that names no stream.
    virtual bool ChannelOutputLost(StreamHandle stream) = 0;

    // Whether the stream plays with nothing decoded left to sound while its file has more: its decoder
    // waits for the file system (a mount that hangs, a dying disk). Cheap. False for a handle that names
    // no stream.
    virtual bool ChannelStalled(StreamHandle stream) = 0;

    // Sample-exact seek in every state; a position beyond the length is clamped to it. Returns at once;
    // ChannelGetPosition reports the new position from then on, the decoding runs on the engine's thread.
    virtual bool ChannelSetPosition(StreamHandle stream, std::uint64_t pos, std::uint32_t mode) = 0;

    // bytes / (rate x channels x 2); a negative value for a handle that names no stream.
    virtual double ChannelBytes2Seconds(StreamHandle stream, std::uint64_t bytes) = 0;

    // The inverse: the byte position `seconds` into the stream, at the nearest whole frame (0 for a negative
    // or non-finite time), not clamped to the length. kEngineError for a handle that names no stream.
    virtual std::uint64_t ChannelSeconds2Bytes(StreamHandle stream, double seconds) = 0;

    // Stops all output.
    virtual bool Stop() = 0;

    // Frees every stream and releases the device.
    virtual bool Free() = 0;
};

}  // namespace quillfen
