/*
 * Runs a FUSE daemon as a child process and steers it over two pipes: commands go to its standard
 * input, and its reports come back as lines on its standard output. The constructor makes the
 * mount folder, forks the daemon and waits for its "ready" line; it ends either mounted or with a
 * skip reason or failure text. After that the test polls the count of held requests and lets them
 * answer or fail. The destructor first unblocks whatever still waits on the mount, then unmounts,
 * and only then kills and reaps the daemon.
 */
#include "StallingFileSystem.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "EventLoop.h"

extern char** environ;

namespace quillfen::testing {

namespace {

constexpr const char* kConnections = "/sys/fs/fuse/connections";

// Setting the descriptor to -1 makes a second close harmless and tells say() and readOutput() that
// the pipe is gone.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Runs a command to its end; its exit status, -1 when it could not run.
int run(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

StallingFileSystem::StallingFileSystem(const std::string& source, const Options& options) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        skipReason_ = "no usable /dev/fuse here: the FUSE tests need it";
        return;
    }
    const char* prefix = std::getenv("QF_FUSE_PREFIX");
    std::string pattern = std::string(prefix && *prefix ? prefix : "/tmp/quillfen-fuse-") + "XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        failure_ = "cannot make a mount folder from " + pattern;
        return;
    }
    char resolved[PATH_MAX];
    // The resolved path is needed later, when abortConnection() compares it with the mount table,
    // which lists no symbolic links.
    root_ = ::realpath(pattern.c_str(), resolved) ? resolved : pattern;

    std::vector<std::string> words = {"/usr/bin/python3",
                                      QF_STALLING_FS_SCRIPT,
                                      source,
                                      root_,
                                      "--delay-ms",
                                      std::to_string(options.delay.count())};
    if (options.untyped) words.emplace_back("--untyped");
    for (const std::string& hold : options.holds) words.insert(words.end(), {"--hold", hold});
    // The argument array is built before the fork, so the child does not allocate memory. It
    // points into the strings of the word list, which must not change until the exec.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    // Close-on-exec keeps other programs started by the test from holding these pipes open, which
    // would hide the end of the daemon's output. The copies made by dup2 do not have the flag and
    // survive the exec.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        failure_ = "no pipes";
        return;
    }
    const pid_t parent = ::getpid();
    daemon_ = ::fork();
    if (daemon_ == 0) {
        // Dies with the thread that made it, so a killed test leaves no daemon and no live connection.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before the prctl call, no death signal would ever come; a changed
        // parent id shows that case.
        if (::getppid() != parent) ::_exit(1);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (daemon_ < 0) {
        failure_ = "cannot start the daemon";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMs);
    while (!ready_ && output_ >= 0 && std::chrono::steady_clock::now() < deadline) readOutput(kHangMs);
    if (ready_) {
        mounted_ = true;
        return;
    }
    int status = 0;
    ::kill(daemon_, SIGKILL);
    ::waitpid(daemon_, &status, 0);
    // The destructor skips the unmounting and the kill when there is no daemon.
    daemon_ = -1;
    // A daemon that had already exited keeps its own status despite the kill, so codes 3 and 4
    // still tell the cause. One ended by a signal gives -1.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 4)
        skipReason_ = "mounting a FUSE file system is refused here";
    else if (code == 3)
        failure_ = "python3-fusepy is missing (scripts/install-deps installs it)";
    else
        failure_ = "the FUSE daemon ended before it mounted, status " + std::to_string(code);
}

StallingFileSystem::~StallingFileSystem() {
    if (daemon_ > 0) {
        // Held requests are answered with an error before anything is torn down, so threads
        // blocked on them can return.
        fail();
        closeFd(input_);
        if (mounted_) {
            // Whatever is still waiting on the mount ends now, answered or not.
            abortConnection();
            if (::umount2(root_.c_str(), MNT_DETACH) != 0) run({"fusermount3", "-u", "-z", root_});
        }
        ::kill(daemon_, SIGKILL);
        while (::waitpid(daemon_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    closeFd(input_);
    closeFd(output_);
    if (!root_.empty()) ::rmdir(root_.c_str());
}

int StallingFileSystem::held() {
    readOutput(0);
    return held_;
}

void StallingFileSystem::release() { say("release\n"); }

void StallingFileSystem::fail() { say("fail\n"); }

void StallingFileSystem::say(const char* line) {
    if (input_ < 0) return;
    const std::string text(line);
    // A failed or partial write closes the pipe, and later commands then do nothing.
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) closeFd(input_);
}

// Waits up to the timeout for the first output only, then takes what is already there without
// waiting. With a timeout of 0 it never blocks.
void StallingFileSystem::readOutput(int timeoutMs) {
    if (output_ < 0) return;
    pollfd p{output_, POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) > 0) {
        char buffer[512];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        // End of output or a read error closes the pipe, which also ends the constructor's wait
        // early.
        if (got <= 0) {
            closeFd(output_);
            return;
        }
        // A read can end in the middle of a line, so the unfinished part stays here until the rest
        // arrives.
        pending_.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (line == "ready") ready_ = true;
            if (line.starts_with("held ")) ++held_;
        }
        if (ready_ && timeoutMs > 0) return;
        timeoutMs = 0;
    }
}

void StallingFileSystem::abortConnection() {
    // The connection is named by the mount's device number, which the mount table gives without asking
    // the file system.
    std::ifstream table("/proc/self/mountinfo");
    std::string line, connection;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        // Device numbers such as "0:57" give connection "57". When several mounts share the point,
        // the last one listed is taken.
        if (fields >> id >> parent >> numbers >> root >> point && point == root_)
            connection = numbers.substr(numbers.find(':') + 1);
    }
    if (connection.empty()) return;
    const std::string abort = std::string(kConnections) + "/" + connection + "/abort";
    // The control file is missing when the fusectl file system is not mounted, so it is mounted
    // here first.
    if (::access(abort.c_str(), W_OK) != 0) ::mount("fusectl", kConnections, "fusectl", 0, nullptr);
    std::ofstream(abort) << "1";
}

}  // namespace quillfen::testing
