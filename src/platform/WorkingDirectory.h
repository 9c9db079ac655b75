#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ThreadSafety.h"
#include "platform/UniqueFd.h"

namespace quillfen::platform {

// The process's current directory while workers enter folders: it follows the folder the list shows, or
// the newest one being entered once the system let its worker in. An fchdir that returns after a newer
// choice (a file system that answered late) is undone by the thread that made it, so whichever call
// returns last, the directory ends where it belongs. Shared by the list and its workers; thread-safe.
class WorkingDirectory {
  public:
    // GUI thread: `generation` is being entered from now on; older ones no longer count.
    void entering(std::uint64_t generation) EXCLUDES(lock_);
    // GUI thread: the list shows `path`, opened as `folder` (none for the start folder, entered by path).
    void shown(std::shared_ptr<const UniqueFd> folder, std::string path) EXCLUDES(lock_);

    // Worker: enters `folder` for `generation`; the errno when the system refuses, else 0. May block on the
    // file system.
    int enter(std::uint64_t generation, const std::shared_ptr<const UniqueFd>& folder) EXCLUDES(lock_);
    // Worker: puts the current directory where it belongs, should a late call have moved it.
    void settle() EXCLUDES(lock_);

  private:
    struct Target {
        std::shared_ptr<const UniqueFd> folder;
        std::string path;
    };
    Target target() EXCLUDES(lock_);

    Mutex lock_;
    std::uint64_t entering_ GUARDED_BY(lock_) = 0;
    std::shared_ptr<const UniqueFd> enteredFolder_ GUARDED_BY(lock_);  // of entering_, once its worker got in
    Target shown_ GUARDED_BY(lock_);
};

// The path the system gives an open folder (links resolved); empty when it cannot say.
std::string pathOf(const UniqueFd& folder);

}  // namespace quillfen::platform
