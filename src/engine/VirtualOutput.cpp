#include "engine/VirtualOutput.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/Output.h"
#include "engine/VirtualDevice.h"

namespace quillfen::engine {

namespace {

constexpr std::size_t kAdvanceChunkFrames = 16384;

class VirtualOutput;

// The device: its clock moves only in advance(); every playing output consumes that many frames.
class VirtualOutputDevice : public VirtualDevice, public OutputDevice {
  public:
    std::uint64_t advance(std::uint64_t frames) override;
    std::vector<std::int16_t> takeHeard() override {
        std::lock_guard lock(mutex_);
        return std::exchange(heard_, {});
    }
    void setAvailable(bool available) override;
    void setKeepHeard(bool keep) override {
        std::lock_guard lock(mutex_);
        keepHeard_ = keep;
        if (!keep) heard_.clear();
    }

    bool open() override { return available_.load(); }
    bool ensureConnected() override { return available_.load(); }
    void close() override {}
    std::shared_ptr<Output> createOutput(AudioFormat format, OutputSource& source) override;

    // The device lock: held by advance() for its whole run, so a control call waits for it to finish.
    std::mutex mutex_;
    std::vector<VirtualOutput*> outputs_;
    std::uint64_t advances_ = 0;  // counts advance() calls, so that no output plays twice in one
    std::vector<std::int16_t> heard_;
    bool keepHeard_ = true;
    std::atomic<bool> available_{true};
};

class VirtualOutput : public Output {
  public:
    VirtualOutput(VirtualOutputDevice& device, AudioFormat format, OutputSource& source)
        : device_(device), format_(format), source_(&source) {
        std::lock_guard lock(device_.mutex_);
        device_.outputs_.push_back(this);
    }
    ~VirtualOutput() override {
        std::lock_guard lock(device_.mutex_);
        std::erase(device_.outputs_, this);
    }

    bool start(std::uint64_t fromFrame, bool) override {
        std::lock_guard lock(device_.mutex_);
        reset();
        if (!device_.available_) return false;
        if (fromFrame == 0) device_.heard_.clear();
        running_ = true;
        return true;
    }
    void pause() override {
        std::lock_guard lock(device_.mutex_);
        running_ = false;
    }
    bool resume() override {
        std::lock_guard lock(device_.mutex_);
        if (!device_.available_ || failed_) return false;
        running_ = true;
        return true;
    }
    void release(const OutputSource& source) override {
        OutputSource* unchained = nullptr;
        {
            std::lock_guard lock(device_.mutex_);
            if (&source == next_) {
                next_ = nullptr;
            } else if (&source == previous_) {
                previous_ = nullptr;
            } else if (&source == source_) {
                unchained = std::exchange(next_, nullptr);
                reset();
            }
            if (unchained != nullptr) unchained->unchained();
        }
    }
    bool startAfter(Output& before) override {
        auto& previous = static_cast<VirtualOutput&>(before);
        std::lock_guard lock(device_.mutex_);
        reset();
        if (!device_.available_ || !previous.running_ || previous.drained_ || previous.follower_ != nullptr ||
            previous.next_ != nullptr)
            return false;
        leader_ = &previous;
        previous.follower_ = this;
        return true;
    }
    bool chain(OutputSource& next) override {
        std::lock_guard lock(device_.mutex_);
        if (!running_ || drained_ || next_ != nullptr || follower_ != nullptr) return false;
        next_ = &next;
        return true;
    }
    bool carries(const OutputSource& source) const override {
        std::lock_guard lock(device_.mutex_);
        return &source == source_ || &source == next_;
    }
    std::uint64_t played() const override { return played_.load(); }
    bool drained() const override { return drained_.load(); }
    bool failed() const override { return failed_.load(); }
    void dataArrived() override {}

    // Called with the device lock held. Plays up to `frames` frames, waiting for the decoder; returns them.
    std::uint64_t consume(std::uint64_t frames, std::vector<std::int16_t>& scratch, bool keepHeard,
                          std::vector<std::int16_t>& heard) {
        if (!running_ || drained_ || advancedIn_ == device_.advances_) return 0;
        advancedIn_ = device_.advances_;
        std::uint64_t done = 0;
        scratch.resize(kAdvanceChunkFrames * format_.channels);
        while (done < frames) {
            std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(kAdvanceChunkFrames, frames - done));
            source_->waitReady(want);
            bool ended = false;
            std::size_t got = source_->pull(scratch.data(), want, ended);
            if (keepHeard)
                heard.insert(heard.end(), scratch.begin(), scratch.begin() + got * format_.channels);
            done += got;
            played_ += got;
            if (ended && next_ != nullptr) {
                if (previous_ != nullptr) previous_->handedOn();
                previous_ = std::exchange(source_, std::exchange(next_, nullptr));
                source_->begins(played_);
            } else if (ended) {
                drained_ = true;
                if (VirtualOutput* follower = std::exchange(follower_, nullptr)) {
                    follower->leader_ = nullptr;
                    follower->running_ = true;
                    follower->source_->begins(0);
                    // The rest of this advance is the follower's: its first frame comes right after.
                    done += follower->consume(frames - done, scratch, keepHeard, heard);
                }
                break;
            }
        }
        return done;
    }

    // Called with the device lock held: the device went away under the segment.
    void lose() {
        if (running_) failed_ = true;
        running_ = false;
    }

  private:
    void reset() {
        if (previous_ != nullptr) std::exchange(previous_, nullptr)->handedOn();
        if (leader_ != nullptr) std::exchange(leader_, nullptr)->follower_ = nullptr;
        if (VirtualOutput* follower = std::exchange(follower_, nullptr)) {
            follower->leader_ = nullptr;
            follower->reset();
            follower->source_->unchained();
        }
        running_ = false;
        played_ = 0;
        drained_ = false;
        failed_ = false;
    }

    VirtualOutputDevice& device_;
    const AudioFormat format_;
    OutputSource* source_;               // under the device lock
    OutputSource* next_ = nullptr;       // chained to follow source_; under the device lock
    OutputSource* previous_ = nullptr;   // the one source_ followed in this segment; under the device lock
    VirtualOutput* leader_ = nullptr;    // this one starts when it has drained; under the device lock
    VirtualOutput* follower_ = nullptr;  // starts when this one has drained; under the device lock
    std::uint64_t advancedIn_ = 0;       // the device's advance that this output last played in
    bool running_ = false;               // under the device lock
    std::atomic<std::uint64_t> played_{0};
    std::atomic<bool> drained_{false};
    std::atomic<bool> failed_{false};
};

std::uint64_t VirtualOutputDevice::advance(std::uint64_t frames) {
    std::lock_guard lock(mutex_);
    ++advances_;
    std::vector<std::int16_t> scratch;
    std::uint64_t most = 0;
    for (VirtualOutput* output : outputs_)
        most = std::max(most, output->consume(frames, scratch, keepHeard_, heard_));
    return most;
}

void VirtualOutputDevice::setAvailable(bool available) {
    std::lock_guard lock(mutex_);
    available_ = available;
    if (!available)
        for (VirtualOutput* output : outputs_) output->lose();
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
