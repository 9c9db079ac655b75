#pragma once

// Threads and locks of the running program.
//
// Threads:
// - The GUI thread runs the window, the playback controller, the listing of the folder scan's finds and
//   every AudioEngine call. It re-enters itself: a scan and a load wait in the event loop, and a modal
//   message box runs it, so any handler (Play, a double-click, a folder change with a nested scan, the
//   window's close) can run inside a refresh, a load or a message.
// - The controller's open workers (one detached thread per load) run a FileOpener from Opener(): the file's
//   open and its header reads. They share nothing with the engine; StreamCreateOpened takes their result.
// - The scan's walk (one detached thread per refresh) reads the folders and hands its finds over; a newer
//   refresh or the close stops it at its next yield, and nothing waits for it.
// - One worker per stream (Stream) decodes ahead into the stream's ring buffer; the only thread that calls
//   its decoder after open.
// - The reaper (Engine) destroys freed streams, joining their workers, so that StreamFree never waits for
//   a decoder call in progress; it shares only what it reaps (Reaping) with the engine, so a worker stuck
//   in the kernel may hold it past the engine's end.
// - The sound server's main loop (libpulse's threaded main loop, one per device) runs every libpulse
//   callback: it pulls decoded frames from the streams and writes them to the server. The virtual device
//   has no thread of its own: its advance() pulls on the caller's thread.
// - The scan's listing read-ahead (ListingReadAhead, 8 threads, started only when the walk has waited for
//   the disk) reads folder listings ahead of the walk and hands them to it; it shares nothing with the
//   engine.
//
// Mutexes, and what each guards:
// - Engine::initMutex_: opening and closing the device (Init, Free).
// - Engine::mutex_: the handle-to-stream map; held for a lookup or an insertion, never across a call.
// - Reaping::mutex (the engine's and the reaper's): the streams waiting for the reaper.
// - Stream::mutex_: the stream's ring buffer, positions, state and which output it plays on; never held
//   across decoding or an output call that locks (under it only the output's atomic flags are read).
// - The output's lock: libpulse's main loop lock for every PulseOutput and PulseDevice field (the
//   callbacks run with it held), or the virtual device's lock for every VirtualOutput.
// - ListingReadAhead::mutex_: the folders pending and those already read.
// Each field a lock guards is marked GUARDED_BY, and each function that needs a lock held REQUIRES it
// (platform/ThreadSafety.h); clang's -Wthread-safety checks them.
// Lock order: initMutex_ before the output's lock; the output's lock before Stream::mutex_ (a write
// callback pulls under the main loop lock, so Stream::position reads the output's clock before taking its
// own lock). Engine::mutex_ and Reaping::mutex are taken alone.
//
// Bounds on blocking waits of the GUI thread:
// - StreamCreateFile (which the window no longer calls: it opens through Opener on a worker) reads the
//   file's headers and, for an MP3 without a length header, scans every frame
//   (22 ms for 60 minutes on a warm cache).
// - Init waits at most 3 s for the sound server; ChannelPlay at most 3 s to reconnect to a server that went
//   away and 3 s for the server to accept the stream. A seek starts its stream without waiting.
// - Every other engine call takes locks held only for copies and bookkeeping; ChannelGetPosition reads
//   the stream's interpolated clock without a round trip to the server.
// - Free waits for the reaper, that is for the decoder calls in progress to return (a seek into an MP3
//   without a frame index parses from the start: about 0.44 s for 60 minutes), at most 0.5 s: a decoder
//   stuck in a file system that never answers is left to the reaper, and the device stays open for it.
// A worker sleeps while its buffer is full or its segment is decoded, until room, a seek or the stream's
// end wakes it; the main loop's thread never waits for decoding (it takes what is buffered and is told
// when more arrives).

#include <cstdint>
#include <memory>

#include "engine/EngineError.h"
#include "engine/VirtualDevice.h"
#include "engine/api/AudioEngine.h"

namespace quillfen::engine {

// The engine on the real sound server (libpulse; PulseAudio or PipeWire).
std::unique_ptr<AudioEngine> createPulseEngine();

// The engine on a virtual device, shared with the caller, who moves its clock.
std::unique_ptr<AudioEngine> createVirtualEngine(std::shared_ptr<VirtualDevice> device);

// What went wrong in the last call of an engine made here that failed (EngineError::None after one that
// succeeded); EngineError::None for any other AudioEngine.
EngineError lastEngineError(const AudioEngine& engine);

}  // namespace quillfen::engine
