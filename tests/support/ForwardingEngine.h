/*
 * Passes each engine call straight to another engine and returns that engine's answer unchanged,
 * so a test double derives from it and overrides just the calls it cares about. The object keeps
 * one reference and no state of its own, so the handles it returns are the inner engine's and work
 * on either object. Calls go one way: the inner engine knows nothing of the wrapper, so an
 * override sees what is called through the wrapper and not what the inner engine calls on itself.
 */
#pragma once

#include <cstdint>
#include <string>

#include "engine/Engine.h"

namespace quillfen::testing {

// A stand-in for the engine that hands every call to a real one, so that a test's own stand-in overrides
// only the calls it records or changes.
class ForwardingEngine : public AudioEngine {
  public:
    // The inner engine is borrowed, so it has to outlive this object.
    explicit ForwardingEngine(AudioEngine& inner) : inner_(inner) {}

    std::uint32_t GetVersion() override { return inner_.GetVersion(); }
    bool Init(int device, std::uint32_t freq, std::uint32_t flags, void* window, const void* guid) override {
        return inner_.Init(device, freq, flags, window, guid);
    }
    StreamHandle StreamCreateFile(bool mem, const std::string& path, std::uint64_t offset,
                                  std::uint64_t length, std::uint32_t flags) override {
        return inner_.StreamCreateFile(mem, path, offset, length, flags);
    }
    // An override that wraps the opener, as HoldingEngine does, gets the real one by calling this
    // version.
    FileOpener Opener() override { return inner_.Opener(); }
    // Ownership of the opened file passes through to the inner engine; the caller's pointer is
    // empty afterwards.
    StreamHandle StreamCreateOpened(std::unique_ptr<OpenedFile> file) override {
        return inner_.StreamCreateOpened(std::move(file));
    }
    bool ChannelPlay(StreamHandle s, bool restart) override { return inner_.ChannelPlay(s, restart); }
    bool ChannelQueue(StreamHandle playing, StreamHandle next) override {
        return inner_.ChannelQueue(playing, next);
    }
    bool ChannelPause(StreamHandle s) override { return inner_.ChannelPause(s); }
    bool ChannelStop(StreamHandle s) override { return inner_.ChannelStop(s); }
    bool StreamFree(StreamHandle s) override { return inner_.StreamFree(s); }
    std::uint64_t ChannelGetLength(StreamHandle s, std::uint32_t mode) override {
        return inner_.ChannelGetLength(s, mode);
    }
    std::uint64_t ChannelGetPosition(StreamHandle s, std::uint32_t mode) override {
        return inner_.ChannelGetPosition(s, mode);
    }
    bool ChannelOutputLost(StreamHandle s) override { return inner_.ChannelOutputLost(s); }
    bool ChannelStalled(StreamHandle s) override { return inner_.ChannelStalled(s); }
    bool ChannelSetPosition(StreamHandle s, std::uint64_t pos, std::uint32_t mode) override {
        return inner_.ChannelSetPosition(s, pos, mode);
    }
    double ChannelBytes2Seconds(StreamHandle s, std::uint64_t bytes) override {
        return inner_.ChannelBytes2Seconds(s, bytes);
    }
    std::uint64_t ChannelSeconds2Bytes(StreamHandle s, double seconds) override {
        return inner_.ChannelSeconds2Bytes(s, seconds);
    }
    bool Stop() override { return inner_.Stop(); }
    bool Free() override { return inner_.Free(); }

  private:
    AudioEngine& inner_;
};

}  // namespace quillfen::testing
