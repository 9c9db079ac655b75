#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quillfen::testing {

// A FUSE view of a folder that stalls where the test says (tests/support/stalling_fs.py), mounted on a
// folder of its own under $QF_FUSE_PREFIX (a CTest cleanup unmounts what a killed test left there).
// A held request stays held until release() or fail(), and at the latest until the object goes: a thread
// blocked on a request the daemon has read cannot be killed, so the fixture answers every one itself.
// The daemon dies with the thread that made the fixture, which aborts the mount's connection.
class StallingFileSystem {
  public:
    struct Options {
        std::chrono::milliseconds delay{0};  // before every operation
        bool untyped = false;                // listings without entry types
        std::vector<std::string> holds;      // "OP:/path", e.g. "readdir:/music"
    };

    // Mounts a view of `source`. Check mounted(); skipReason() says why it could not be when FUSE is not
    // there or the mount was refused, failure() for anything else.
    StallingFileSystem(const std::string& source, const Options& options);
    ~StallingFileSystem();
    StallingFileSystem(const StallingFileSystem&) = delete;
    StallingFileSystem& operator=(const StallingFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& skipReason() const { return skipReason_; }
    const std::string& failure() const { return failure_; }

    // The mount point, links resolved.
    const std::string& root() const { return root_; }
    std::string path(std::string_view relative) const { return root_ + "/" + std::string(relative); }

    // Requests held so far; reads what the daemon said without waiting.
    int held();
    // Held requests answer as usual, and so do later ones.
    void release();
    // Held requests, and later ones on the held paths, answer EIO.
    void fail();

  private:
    void say(const char* line);
    void readOutput(int timeoutMs);
    void abortConnection();

    std::string root_;
    pid_t daemon_ = -1;
    int input_ = -1;   // the daemon's standard input
    int output_ = -1;  // its standard output
    std::string pending_;
    int held_ = 0;
    bool ready_ = false;
    bool mounted_ = false;
    std::string skipReason_;
    std::string failure_;
};

}  // namespace quillfen::testing
