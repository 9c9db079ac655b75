/*
 * Starts child processes, reads their output by line and measures the CPU time and wake-ups of
 * processes. A Child owns its pid until finish() reaps it, and pid_ is -1 from then on, which
 * turns later calls of running() and finish() and the destructor into no-ops. Figures for an ended
 * child come from wait4(), those for a live process from the /proc files of its threads.
 */
#include "Children.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace quillfen::bench {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double cpuSeconds(const rusage& usage) {
    // 1 s and 250000 us become 1.25.
    const auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return tv(usage.ru_utime) + tv(usage.ru_stime);
}

double ownCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this check a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

Child::Child(const std::vector<std::string>& argv, const std::string& cwd, Output output) {
    int fds[2];
    if (output == Output::Piped) {
        // Close-on-exec keeps both ends out of other programs the bench starts; a stray copy of
        // the write end would hold back the end of file. The duplicate made on stdout below does
        // not inherit the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    } else {
        fds[0] = -1;
        fds[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fds[1] < 0) throw std::runtime_error("cannot open /dev/null");
    }
    // Owning both ends from here closes them if the start fails. On success writeEnd closes when
    // the constructor returns, leaving the child's side as the writer, so that its exit shows up
    // as end of file in readLine().
    UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn, not fork: a copy of a large or threaded bench process would cost the measured time.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    // posix_spawnp returns the error number itself and does not report through errno.
    const int error = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
    out_ = std::move(readEnd);
}

Child::~Child() {
    if (pid_ > 0) finish(SIGKILL);
}

std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Buffered text is served before the deadline is looked at. If one read brings "a\nb\n",
        // this call returns "a" and the next returns "b" without touching the pipe.
        if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_.get(), POLLIN, 0};
        // A timeout and an interrupted poll both go round again, where the deadline decides.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

bool Child::running() {
    if (pid_ <= 0) return false;
    // With WNOHANG, waitid also returns 0 when the child has not ended, and then si_pid stays 0;
    // that tells the two cases apart.
    siginfo_t info{};
    // WNOWAIT leaves an ended child for finish() to reap with its resource usage.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

rusage Child::finish(int signal) {
    rusage usage{};
    if (pid_ <= 0) return usage;
    if (signal != 0) ::kill(pid_, signal);
    int status = 0;
    // wait4 blocks until the child ends; a signal caught by the bench only restarts the wait.
    while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The system may reuse a reaped pid, so it is forgotten here lest a later kill hit another
    // process.
    pid_ = -1;
    return usage;
}

namespace {

// Adds up what `read` takes from the same /proc file of each of the process's threads.
template <typename Read>
double sumOverThreads(pid_t pid, const char* file, Read read) {
    double total = 0;
    // With an error code, a task directory that cannot be opened gives an empty loop and a total
    // of 0.
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        // A thread may end between the listing and this open; both readers return 0 for a stream
        // that failed.
        std::ifstream in(task.path() / file);
        total += read(in);
    }
    return total;
}

}  // namespace

double processCpuSeconds(pid_t pid) {
    return sumOverThreads(pid, "schedstat", [](std::istream& in) {
        unsigned long long onCpuNs = 0;
        // The first field of schedstat is the time spent on a CPU, in nanoseconds: 1500000000
        // gives 1.5.
        return in >> onCpuNs ? static_cast<double>(onCpuNs) / 1e9 : 0.0;
    });
}

std::uint64_t processWakeups(pid_t pid) {
    return static_cast<std::uint64_t>(sumOverThreads(pid, "status", [](std::istream& in) {
        // Matched at the start of the line, so that nonvoluntary_ctxt_switches is not taken for
        // it.
        const std::string key = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(key)) return std::stod(line.substr(key.size()));
        return 0.0;
    }));
}

}  // namespace quillfen::bench
