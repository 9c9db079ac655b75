#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillfen::bench {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d);
double cpuSeconds(const rusage& usage);
// CPU time of this process so far, every thread (getrusage, RUSAGE_SELF).
double ownCpuSeconds();

// An owned file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }
    int release();

  private:
    int fd_ = -1;
};

// A child process whose stdout the bench reads line by line, or throws away. Killed and reaped when it goes
// out of scope, so that a failed measurement leaves nothing behind.
class Child {
  public:
    enum class Output { Piped, Discarded };

    // Starts argv[0] (looked up in PATH) in `cwd`; stdout comes back through a pipe or goes to /dev/null,
    // stderr is the bench's. Throws when it cannot be started.
    Child(const std::vector<std::string>& argv, const std::string& cwd, Output output = Output::Piped);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // The next line of its stdout without the newline; nothing when it ends or the timeout passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Whether it is still running (not reaped).
    bool running();
    // Sends `signal` (0 for none), waits for it to end and returns its resource usage.
    rusage finish(int signal);
    // Its exit status after finish(); -1 when a signal ended it.
    int exitStatus() const { return exitStatus_; }

  private:
    pid_t pid_ = -1;
    UniqueFd out_;
    std::string pending_;
    int exitStatus_ = -1;
};

// CPU time of all the threads of a running process, from the scheduler's nanosecond counters.
double processCpuSeconds(pid_t pid);
// Wake-ups of all the threads of a running process so far: the times a thread blocked and was woken again
// (voluntary context switches; a preemption on a busy machine is none).
std::uint64_t processWakeups(pid_t pid);

}  // namespace quillfen::bench
