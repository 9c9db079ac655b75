#include "engine/VirtualOutput.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "engine/Output.h"
#include "engine/SegmentChain.h"
#include "engine/VirtualDevice.h"
#include "platform/ThreadSafety.h"

namespace quillfen::engine {

namespace {

constexpr std::size_t kAdvanceChunkFrames = 16384;

// The sample of format `sample` at `at`, as 16 bits (VirtualDevice::takeHeard).
std::int16_t sixteenBits(SampleFormat sample, const std::byte* at) {
    switch (sample) {
        case SampleFormat::S16: {
            std::int16_t value = 0;
            std::memcpy(&value, at, sizeof value);
            return value;
        }
        case SampleFormat::S24:  // little-endian: the top two of its three bytes
            return static_cast<std::int16_t>(std::to_integer<unsigned>(at[1]) |
                                             (std::to_integer<unsigned>(at[2]) << 8));
        case SampleFormat::S32: {
            std::int32_t value = 0;
            std::memcpy(&value, at, sizeof value);
            return static_cast<std::int16_t>(value >> 16);
        }
        case SampleFormat::F32: {
            float value = 0;
            std::memcpy(&value, at, sizeof value);
            return static_cast<std::int16_t>(std::lrint(std::clamp(value * 32768.0f, -32768.0f, 32767.0f)));
        }
    }
    return 0;
}

std::vector<std::int16_t> sixteenBits(const std::vector<HeardRun>& runs) {
    std::vector<std::int16_t> samples;
    for (const HeardRun& run : runs) {
        const unsigned bytes = sampleBytes(run.format.sample);
        for (std::size_t at = 0; at + bytes <= run.bytes.size(); at += bytes)
            samples.push_back(sixteenBits(run.format.sample, &run.bytes[at]));
    }
    return samples;
}

// Appends `bytes` of `format` to what was heard, to the last run when it has that format.
void appendHeard(std::vector<HeardRun>& heard, const AudioFormat& format, const std::byte* bytes,
                 std::size_t size) {
    if (heard.empty() || heard.back().format != format) heard.push_back({format, {}});
    heard.back().bytes.insert(heard.back().bytes.end(), bytes, bytes + size);
}

class VirtualOutput;

// The device: its clock moves only in advance(); every playing output consumes that many frames.
class VirtualOutputDevice : public VirtualDevice, public OutputDevice {
  public:
    std::uint64_t advance(std::uint64_t frames) override;
    std::vector<std::int16_t> takeHeard() override { return sixteenBits(takeHeardRuns()); }
    std::vector<HeardRun> takeHeardRuns() override {
        MutexLock lock(mutex_);
        return std::exchange(heard_, {});
    }
    void setAvailable(bool available) override;
    void setKeepHeard(bool keep) override {
        MutexLock lock(mutex_);
        keepHeard_ = keep;
        if (!keep) heard_.clear();
    }
    void setDrainAnswered(bool answered) override {
        MutexLock lock(mutex_);
        drainAnswered_ = answered;
    }
    void setStartDelay(std::uint64_t frames) override {
        MutexLock lock(mutex_);
        startDelay_ = frames;
    }
    void setUnderruns(bool underruns) override {
        MutexLock lock(mutex_);
        underruns_ = underruns;
    }
    void setGapsBetweenOutputs(bool gaps) override {
        MutexLock lock(mutex_);
        gapsBetweenOutputs_ = gaps;
    }
    void missCycle() override;
    std::uint64_t turnsNear() const override {
        MutexLock lock(mutex_);
        return turnsNear_;
    }

    bool open() override { return available_.load(); }
    bool ensureConnected() override { return available_.load(); }
    void close() override {}
    std::shared_ptr<Output> createOutput(AudioFormat format, OutputSource& source) override;

    // The device lock: the lock of every output's SegmentChain. Held by advance() for its whole run, so a
    // control call waits for it to finish.
    mutable Mutex mutex_;
    std::vector<VirtualOutput*> outputs_ GUARDED_BY(mutex_);
    std::uint64_t advances_ GUARDED_BY(mutex_) =
        0;  // counts advance() calls, so that no output plays twice in one
    std::vector<HeardRun> heard_ GUARDED_BY(mutex_);
    bool keepHeard_ GUARDED_BY(mutex_) = true;
    bool drainAnswered_ GUARDED_BY(mutex_) = true;
    std::uint64_t startDelay_ GUARDED_BY(mutex_) = 0;
    bool underruns_ GUARDED_BY(mutex_) = false;
    bool gapsBetweenOutputs_ GUARDED_BY(mutex_) = false;
    std::uint64_t turnsNear_ GUARDED_BY(mutex_) = 0;
    std::atomic<bool> available_{true};
};

// What is pulled is heard at once: the clock is the frames pulled, and the device holds nothing ahead.
class VirtualOutput : public Output, private SegmentDevice {
  public:
    VirtualOutput(VirtualOutputDevice& device, AudioFormat format, OutputSource& source)
        : device_(device), format_(format), chain_(*this, format, source) {
        MutexLock lock(device_.mutex_);
        device_.outputs_.push_back(this);
    }
    ~VirtualOutput() override {
        MutexLock lock(device_.mutex_);
        chain_.stop();
        std::erase(device_.outputs_, this);
    }

    bool start(std::uint64_t fromFrame, bool) override {
        MutexLock lock(device_.mutex_);
        chain_.stop();
        if (!device_.available_) {
            chain_.fail();
            return false;
        }
        chain_.begin();
        if (fromFrame == 0) device_.heard_.clear();
        sound();
        return true;
    }
    void pause() override {
        MutexLock lock(device_.mutex_);
        running_ = false;
    }
    bool resume() override {
        MutexLock lock(device_.mutex_);
        if (!device_.available_ || chain_.failed()) return false;
        if (!chain_.waitsForLeader()) running_ = true;
        return true;
    }
    void release(const OutputSource& source) override {
        MutexLock lock(device_.mutex_);
        chain_.release(source);
    }
    bool startAfter(Output& before) override {
        auto& leader = static_cast<VirtualOutput&>(before);
        MutexLock lock(device_.mutex_);
        leader.sharesLock();
        chain_.stop();
        if (!device_.available_ || !leader.chain_.canLead()) return false;
        chain_.begin();
        chain_.follow(leader.chain_);
        return true;
    }
    bool chain(OutputSource& next) override {
        MutexLock lock(device_.mutex_);
        return chain_.chain(next);
    }
    bool carries(const OutputSource& source) const override {
        MutexLock lock(device_.mutex_);
        return chain_.carries(source);
    }
    std::uint64_t played() const override { return lockFree().played(); }
    bool drained() const override { return lockFree().drained(); }
    bool failed() const override { return lockFree().failed(); }
    void dataArrived() override {}

    // Device lock held. At the start of a turn of the device clock: a draining segment hears its drain
    // answered (when the device answers drains) and reads its clock.
    void report() REQUIRES(device_.mutex_) {
        if (!running_ || !chain_.draining()) return;
        if (device_.drainAnswered_) chain_.drainAnswered();
        chain_.heardTo(chain_.played());
    }

    // Device lock held. Plays up to `frames` frames of this turn, waiting for the decoder unless the device
    // underruns; returns the frames played, a follower's included when it sounds within them.
    std::uint64_t consume(std::uint64_t frames, std::vector<std::byte>& scratch, bool keepHeard,
                          std::vector<HeardRun>& heard) REQUIRES(device_.mutex_) {
        if (!running_ || chain_.drained() || advancedIn_ == device_.advances_) return 0;
        advancedIn_ = device_.advances_;
        const std::uint64_t late = std::min(frames, lateFrames_);
        lateFrames_ -= late;
        frames -= late;
        std::uint64_t done = 0;
        scratch.resize(kAdvanceChunkFrames * format_.sampleFrameBytes());
        while (done < frames && !chain_.draining()) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kAdvanceChunkFrames, frames - done));
            const std::size_t got = chain_.pull(scratch.data(), want, !device_.underruns_);
            if (keepHeard) appendHeard(heard, format_, scratch.data(), got * format_.sampleFrameBytes());
            done += got;
            chain_.clockAt(chain_.pulled());
            if (got < want) break;
        }
        if (chain_.draining() && device_.drainAnswered_) {
            SegmentDevice* follower = chain_.follower();
            chain_.drainAnswered();
            // The rest of this turn is the follower's: its first frame comes right after.
            if (auto* output = static_cast<VirtualOutput*>(follower)) {
                output->sharesLock();
                done += output->consume(frames - done, scratch, keepHeard, heard);
            }
        }
        return done;
    }

    // Every output of a device shares its lock: the one held for this device holds for this output.
    void sharesLock() const ASSERT_CAPABILITY(device_.mutex_) {}

    // Device lock held: the device went away under the segment.
    void lose() REQUIRES(device_.mutex_) {
        if (chain_.live()) chain_.fail();
        running_ = false;
    }

  private:
    // For the chain's readers that need no lock (played, drained, failed): their values are atomics.
    const SegmentChain& lockFree() const NO_THREAD_SAFETY_ANALYSIS { return chain_; }

    // SegmentDevice: the chain calls these with the device lock held.
    std::optional<std::uint64_t> clockFrames() const override REQUIRES(device_.mutex_) {
        return chain_.played();
    }
    void drain() override {}                     // answered in report()
    void silenceFrom(std::uint64_t) override {}  // what was pulled was heard: nothing is held
    // Nothing is played ahead: the leader's end is exact already. Counted for the tests.
    void turnNear() override REQUIRES(device_.mutex_) { ++device_.turnsNear_; }
    bool gapsBetweenOutputs() const override REQUIRES(device_.mutex_) { return device_.gapsBetweenOutputs_; }
    void sound() override REQUIRES(device_.mutex_) {
        running_ = true;
        lateFrames_ = device_.startDelay_;
    }
    void stopDevice() override REQUIRES(device_.mutex_) { running_ = false; }

    VirtualOutputDevice& device_;
    const AudioFormat format_;
    SegmentChain chain_ GUARDED_BY(device_.mutex_);
    // The device's advance that this output last played in.
    std::uint64_t advancedIn_ GUARDED_BY(device_.mutex_) = 0;
    // Device time still to pass before a stream that started sounds.
    std::uint64_t lateFrames_ GUARDED_BY(device_.mutex_) = 0;
    // Consumes device time: started, not paused, not waiting for a leader.
    bool running_ GUARDED_BY(device_.mutex_) = false;
};

std::uint64_t VirtualOutputDevice::advance(std::uint64_t frames) {
    MutexLock lock(mutex_);
    ++advances_;
    for (VirtualOutput* output : outputs_) {
        output->sharesLock();
        output->report();
    }
    std::vector<std::byte> scratch;
    std::uint64_t most = 0;
    for (VirtualOutput* output : outputs_) {
        output->sharesLock();
        most = std::max(most, output->consume(frames, scratch, keepHeard_, heard_));
    }
    return most;
}

void VirtualOutputDevice::missCycle() {
    MutexLock lock(mutex_);
    ++advances_;
    for (VirtualOutput* output : outputs_) {
        output->sharesLock();
        output->report();
    }
}

void VirtualOutputDevice::setAvailable(bool available) {
    MutexLock lock(mutex_);
    available_ = available;
    if (!available)
        for (VirtualOutput* output : outputs_) {
            output->sharesLock();
            output->lose();
        }
}

std::shared_ptr<Output> VirtualOutputDevice::createOutput(AudioFormat format, OutputSource& source) {
    return std::make_shared<VirtualOutput>(*this, format, source);
}

}  // namespace

std::shared_ptr<VirtualDevice> createVirtualDevice() { return std::make_shared<VirtualOutputDevice>(); }

std::shared_ptr<OutputDevice> asOutputDevice(const std::shared_ptr<VirtualDevice>& device) {
    return std::dynamic_pointer_cast<VirtualOutputDevice>(device);
}

}  // namespace quillfen::engine
