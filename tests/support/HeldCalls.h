#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "ForwardingEngine.h"

namespace quillfen::testing {

// A file system that does not answer for the paths a test names: a worker's call on such a path waits
// here until the test lets it through. Shared by the workers and the test (the workers may outlive both).
class HeldPaths {
  public:
    void hold(const std::string& path) {
        const std::scoped_lock lock(mutex_);
        held_.insert(path);
    }
    // Lets every call on `path` through, those waiting and those to come.
    void release(const std::string& path) {
        {
            const std::scoped_lock lock(mutex_);
            held_.erase(path);
        }
        changed_.notify_all();
    }
    void releaseAll() {
        {
            const std::scoped_lock lock(mutex_);
            held_.clear();
        }
        changed_.notify_all();
    }
    // Called by a worker before its call on `path`.
    void pass(const std::string& path) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.wait(lock, [&] { return held_.count(path) == 0; });
        --waiting_;
        ++passed_;
    }
    // Calls waiting now, and calls that went through.
    int waiting() const {
        const std::scoped_lock lock(mutex_);
        return waiting_;
    }
    int passed() const {
        const std::scoped_lock lock(mutex_);
        return passed_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> held_;
    int waiting_ = 0;
    int passed_ = 0;
};

// The engine whose opener waits at `opens` before each open.
class HoldingEngine : public ForwardingEngine {
  public:
    explicit HoldingEngine(AudioEngine& inner) : ForwardingEngine(inner) {}

    FileOpener Opener() override {
        return [opens = opens, open = ForwardingEngine::Opener()](const std::string& path) {
            opens->pass(path);
            return open(path);
        };
    }

    std::shared_ptr<HeldPaths> opens = std::make_shared<HeldPaths>();
};

}  // namespace quillfen::testing
