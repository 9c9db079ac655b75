#include "platform/WorkingDirectory.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

namespace quillfen::platform {

namespace {

// A link of /proc: the kernel's own name of the object, read without asking any file system.
std::string readLink(const std::string& link) {
    std::string target(PATH_MAX, '\0');
    for (;;) {
        const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
        if (got < 0) return {};
        if (static_cast<std::size_t>(got) < target.size()) {
            target.resize(static_cast<std::size_t>(got));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// Bounds the undoing when two calls keep returning late in turn; each round is one fchdir.
constexpr int kSettleRounds = 8;

}  // namespace

std::string pathOf(const UniqueFd& folder) {
    if (!folder) return {};
    return readLink("/proc/self/fd/" + std::to_string(folder.get()));
}

void WorkingDirectory::entering(std::uint64_t generation) {
    const MutexLock guard(lock_);
    entering_ = generation;
    enteredFolder_.reset();
}

void WorkingDirectory::shown(std::shared_ptr<const UniqueFd> folder, std::string path) {
    const MutexLock guard(lock_);
    shown_ = {std::move(folder), std::move(path)};
    enteredFolder_.reset();
}

int WorkingDirectory::enter(std::uint64_t generation, const std::shared_ptr<const UniqueFd>& folder) {
    if (::fchdir(folder->get()) != 0) {
        const int error = errno;
        settle();
        return error;
    }
    {
        const MutexLock guard(lock_);
        if (generation == entering_) {
            enteredFolder_ = folder;
            return 0;
        }
    }
    settle();  // a newer choice came meanwhile: this call must not be the last word
    return 0;
}

WorkingDirectory::Target WorkingDirectory::target() {
    const MutexLock guard(lock_);
    if (enteredFolder_) return {enteredFolder_, {}};
    return shown_;
}

void WorkingDirectory::settle() {
    for (int round = 0; round < kSettleRounds; ++round) {
        const Target want = target();
        const std::string wanted = want.folder ? pathOf(*want.folder) : want.path;
        const std::string now = readLink("/proc/self/cwd");
        if (wanted.empty() || now.empty() || now == wanted) return;
        const int moved = want.folder ? ::fchdir(want.folder->get()) : ::chdir(want.path.c_str());
        if (moved != 0) return;
    }
}

}  // namespace quillfen::platform
