#include "engine/Engine.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>
#include <vector>

#include "engine/Decoder.h"
#include "engine/PulseOutput.h"
#include "engine/Stream.h"
#include "engine/VirtualOutput.h"
#include "platform/ThreadSafety.h"

namespace quillfen::engine {

namespace {

// The version this engine reports: interface 2.4 in the high 16 bits, the engine's own revision below.
constexpr std::uint32_t kEngineVersion = (kEngineInterfaceVersion << 16) | 0x0001;

// How long Free waits for freed streams' decoders to return: about a seek into a long unindexed MP3
// (0.44 s; one that takes longer is left to the reaper too), short enough that a decoder stuck in a file
// system that never answers (a hung mount) does not hold the window's close.
constexpr auto kFreeWait = std::chrono::milliseconds(500);

// Freed streams wait here until the reaper thread has joined their workers. Shared with that thread: a
// worker stuck in the kernel keeps this (and the device its output is on) alive, never the engine.
struct Reaping {
    explicit Reaping(std::shared_ptr<OutputDevice> d) : device(std::move(d)) {}

    const std::shared_ptr<OutputDevice> device;
    Mutex mutex;
    Condition wake;
    Condition done;
    std::vector<std::shared_ptr<Stream>> dying GUARDED_BY(mutex);
    bool reaping GUARDED_BY(mutex) = false;
    bool quit GUARDED_BY(mutex) = false;

    void add(std::shared_ptr<Stream> stream) {
        {
            MutexLock lock(mutex);
            dying.push_back(std::move(stream));
        }
        wake.notify_all();
    }
    // True when every stream handed over is gone by `deadline`.
    bool waitUntilEmpty(std::chrono::steady_clock::time_point deadline) {
        MutexLock lock(mutex);
        while (!dying.empty() || reaping)
            if (done.wait_until(lock, deadline) == std::cv_status::timeout) return dying.empty() && !reaping;
        return true;
    }
    static void loop(const std::shared_ptr<Reaping>& self) {
        MutexLock lock(self->mutex);
        for (;;) {
            while (!self->quit && self->dying.empty()) self->wake.wait(lock);
            if (self->dying.empty()) return;
            std::vector<std::shared_ptr<Stream>> streams;
            streams.swap(self->dying);
            self->reaping = true;
            lock.unlock();
            streams.clear();
            lock.lock();
            self->reaping = false;
            self->done.notify_all();
        }
    }
};

// A decoder opened by the engine's opener, waiting to become a stream.
struct OpenedDecoder final : OpenedFile {
    explicit OpenedDecoder(std::unique_ptr<Decoder> d) : decoder(std::move(d)) {}
    std::unique_ptr<Decoder> decoder;
};

// The operations over one output device. Streams live in a map under a short lock; each stream
// does its own work (Stream), so no call here holds the engine lock across decoding or server waits.
class Engine : public AudioEngine {
  public:
    explicit Engine(std::shared_ptr<OutputDevice> device)
        : device_(std::move(device)),
          reaping_(std::make_shared<Reaping>(device_)),
          reaper_([reaping = reaping_] { Reaping::loop(reaping); }) {}

    ~Engine() override {
        Free();
        {
            MutexLock lock(reaping_->mutex);
            reaping_->quit = true;
        }
        reaping_->wake.notify_all();
        // A reaper held by a stuck decoder goes on alone, with what it needs; nothing waits for it.
        if (stuck_)
            reaper_.detach();
        else
            reaper_.join();
    }

    std::uint32_t GetVersion() override { return kEngineVersion; }

    bool Init(int, std::uint32_t, std::uint32_t, void*, const void*) override {
        MutexLock lock(initMutex_);
        if (!initialized_) initialized_ = device_->open();
        return report(initialized_ ? EngineError::None : EngineError::NoServer);
    }

    StreamHandle StreamCreateFile(bool mem, const std::string& path, std::uint64_t offset,
                                  std::uint64_t length, std::uint32_t) override {
        if (mem || offset != 0 || length != 0) return report(EngineError::Unsupported), 0;
        EngineError error = EngineError::None;
        std::unique_ptr<Decoder> decoder = openDecoder(path, error);
        if (!decoder) return report(error), 0;
        return add(std::move(decoder));
    }

    FileOpener Opener() override {
        // Stateless: a worker still in the open when the engine goes touches nothing of it.
        return [](const std::string& path) -> std::unique_ptr<OpenedFile> {
            EngineError error = EngineError::None;
            std::unique_ptr<Decoder> decoder = openDecoder(path, error);
            if (!decoder) return nullptr;
            return std::make_unique<OpenedDecoder>(std::move(decoder));
        };
    }

    StreamHandle StreamCreateOpened(std::unique_ptr<OpenedFile> file) override {
        auto* opened = dynamic_cast<OpenedDecoder*>(file.get());
        if (!opened) return report(file ? EngineError::Unsupported : EngineError::FileOpen), 0;
        return add(std::move(opened->decoder));
    }

    bool ChannelPlay(StreamHandle handle, bool) override {
        auto stream = find(handle);
        if (!stream) return report(EngineError::NoSuchStream);
        if (!initialized_) return report(EngineError::NotInitialized);
        if (!device_->ensureConnected()) return report(EngineError::NoServer);
        return report(stream->play() ? EngineError::None : EngineError::OutputFailed);
    }

    bool ChannelQueue(StreamHandle playing, StreamHandle next) override {
        auto first = find(playing);
        auto second = find(next);
        if (!first || !second) return report(EngineError::NoSuchStream);
        return report(first->queue(*second) ? EngineError::None : EngineError::NotPlaying);
    }

    bool ChannelPause(StreamHandle handle) override {
        auto stream = find(handle);
        if (!stream) return report(EngineError::NoSuchStream);
        return report(stream->pause() ? EngineError::None : EngineError::NotPlaying);
    }

    bool ChannelStop(StreamHandle handle) override {
        auto stream = find(handle);
        if (!stream) return report(EngineError::NoSuchStream);
        stream->stop();
        return report(EngineError::None);
    }

    bool StreamFree(StreamHandle handle) override {
        std::shared_ptr<Stream> stream;
        {
            MutexLock lock(mutex_);
            auto it = streams_.find(handle);
            if (it == streams_.end()) return report(EngineError::NoSuchStream);
            stream = std::move(it->second);
            streams_.erase(it);
        }
        // Silent now; the worker may be inside a long seek (0.44 s into an unindexed 60-minute MP3), so it
        // is joined on the reaper's thread, not the caller's.
        stream->silence();
        reaping_->add(std::move(stream));
        return report(EngineError::None);
    }

    std::uint64_t ChannelGetLength(StreamHandle handle, std::uint32_t mode) override {
        auto stream = find(handle);
        if (!stream || mode != kPosByte) return kEngineError;
        return stream->lengthFrames() * stream->format().positionFrameBytes();
    }

    std::uint64_t ChannelGetPosition(StreamHandle handle, std::uint32_t mode) override {
        auto stream = find(handle);
        if (!stream || mode != kPosByte) return kEngineError;
        return stream->position() * stream->format().positionFrameBytes();
    }

    bool ChannelOutputLost(StreamHandle handle) override {
        auto stream = find(handle);
        return stream && stream->outputLost();
    }

    bool ChannelStalled(StreamHandle handle) override {
        auto stream = find(handle);
        return stream && stream->stalled();
    }

    bool ChannelSetPosition(StreamHandle handle, std::uint64_t pos, std::uint32_t mode) override {
        auto stream = find(handle);
        if (!stream) return report(EngineError::NoSuchStream);
        if (mode != kPosByte) return report(EngineError::Unsupported);
        stream->seek(pos / stream->format().positionFrameBytes());
        return report(EngineError::None);
    }

    double ChannelBytes2Seconds(StreamHandle handle, std::uint64_t bytes) override {
        auto stream = find(handle);
        if (!stream) return -1.0;
        AudioFormat format = stream->format();
        return static_cast<double>(bytes) / (static_cast<double>(format.rate) * format.positionFrameBytes());
    }

    std::uint64_t ChannelSeconds2Bytes(StreamHandle handle, double seconds) override {
        auto stream = find(handle);
        if (!stream) return kEngineError;
        const AudioFormat format = stream->format();
        const double frames = std::nearbyint(seconds * format.rate);
        // Past 2^53 frames a double no longer counts whole frames; no stream is that long.
        if (!(frames > 0)) return 0;
        if (frames >= 0x1p53) return (std::uint64_t{1} << 53) * format.positionFrameBytes();
        return static_cast<std::uint64_t>(frames) * format.positionFrameBytes();
    }

    // Pauses every playing stream; ChannelPlay resumes one.
    bool Stop() override {
        for (auto& stream : all()) stream->pause();
        return report(EngineError::None);
    }

    bool Free() override {
        std::map<StreamHandle, std::shared_ptr<Stream>> streams;
        {
            MutexLock lock(mutex_);
            streams.swap(streams_);
        }
        const bool handed = !streams.empty();
        for (auto& [handle, stream] : streams) {
            stream->silence();
            reaping_->add(std::move(stream));
        }
        // Every output must be gone before the device closes. One that is not by the bound has a decoder
        // stuck in the kernel: the device stays open for it, silent, and goes with the process. Once
        // stuck, only newly handed streams are waited for again.
        if (handed || !stuck_)
            stuck_ = !reaping_->waitUntilEmpty(std::chrono::steady_clock::now() + kFreeWait);
        MutexLock lock(initMutex_);
        if (initialized_ && !stuck_) device_->close();
        initialized_ = false;
        return report(EngineError::None);
    }

    EngineError lastError() const { return lastError_.load(); }

  private:
    StreamHandle add(std::unique_ptr<Decoder> decoder) {
        auto stream = std::make_shared<Stream>(std::move(decoder), *device_);
        MutexLock lock(mutex_);
        StreamHandle handle = nextHandle_++;
        streams_.emplace(handle, std::move(stream));
        report(EngineError::None);
        return handle;
    }

    std::shared_ptr<Stream> find(StreamHandle handle) {
        MutexLock lock(mutex_);
        auto it = streams_.find(handle);
        return it == streams_.end() ? nullptr : it->second;
    }

    std::vector<std::shared_ptr<Stream>> all() {
        MutexLock lock(mutex_);
        std::vector<std::shared_ptr<Stream>> streams;
        for (auto& entry : streams_) streams.push_back(entry.second);
        return streams;
    }

    // Keeps `error` for lastEngineError; true when it is None.
    bool report(EngineError error) {
        lastError_ = error;
        return error == EngineError::None;
    }

    std::shared_ptr<OutputDevice> device_;
    Mutex initMutex_;  // opening and closing the device
    std::atomic<bool> initialized_{false};
    std::atomic<EngineError> lastError_{EngineError::None};
    Mutex mutex_;
    std::map<StreamHandle, std::shared_ptr<Stream>> streams_ GUARDED_BY(mutex_);
    StreamHandle nextHandle_ GUARDED_BY(mutex_) = 1;

    const std::shared_ptr<Reaping> reaping_;
    std::atomic<bool> stuck_{false};  // the last Free left a stream to the reaper
    std::thread reaper_;              // last: started when everything above exists
};

}  // namespace

std::unique_ptr<AudioEngine> createPulseEngine() { return std::make_unique<Engine>(createPulseDevice()); }

std::unique_ptr<AudioEngine> createVirtualEngine(std::shared_ptr<VirtualDevice> device) {
    return std::make_unique<Engine>(asOutputDevice(device));
}

EngineError lastEngineError(const AudioEngine& engine) {
    auto* ours = dynamic_cast<const Engine*>(&engine);
    return ours ? ours->lastError() : EngineError::None;
}

}  // namespace quillfen::engine
