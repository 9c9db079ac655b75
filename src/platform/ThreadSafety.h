#pragma once

// Lock rules the compiler checks: Clang's thread-safety analysis (-Wthread-safety) reads these marks;
// other compilers see nothing. A field marked GUARDED_BY(lock) is touched only with the lock held; a
// function marked REQUIRES(lock) is called only with it held. Every part of the program takes its locks
// from here (target qf_threadsafety), so that no std::mutex escapes the analysis.

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define QF_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QF_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QF_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QF_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QF_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QF_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QF_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QF_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QF_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QF_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QF_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QF_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QF_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) QF_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) QF_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QF_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace quillfen {

// A std::mutex the analysis knows.
class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  private:
    std::mutex mutex_;
};

// Holds a Mutex (or any capability with lock/unlock) for its scope; unlock() and lock() let go of it
// and take it again inside, as a wait on a condition does.
template <typename Lockable>
class SCOPED_CAPABILITY ScopedLock {
  public:
    explicit ScopedLock(Lockable& lockable) ACQUIRE(lockable) : lockable_(lockable) { lockable_.lock(); }
    ~ScopedLock() RELEASE() {
        if (held_) lockable_.unlock();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    void lock() ACQUIRE() {
        lockable_.lock();
        held_ = true;
    }
    void unlock() RELEASE() {
        held_ = false;
        lockable_.unlock();
    }

  private:
    Lockable& lockable_;
    bool held_ = true;
};

using MutexLock = ScopedLock<Mutex>;

// A condition to wait on with a MutexLock held. The wait lets go of the lock and takes it again, which the
// analysis does not see: to it the lock stays held, as it is before and after.
using Condition = std::condition_variable_any;

}  // namespace quillfen
