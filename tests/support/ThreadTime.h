#pragma once

#include <time.h>

#include <cstdint>
#include <fstream>

namespace quillfen::testing {

// What the calling thread itself did, in nanoseconds, whatever else the machine runs: its CPU time, and
// the time it spent runnable but waiting for a core (the scheduler's count, /proc/thread-self/schedstat).
// Wall time less both is the time it was blocked: in a call that waits, never because of load.
struct ThreadTime {
    std::int64_t cpu = 0;
    std::int64_t waitingForCore = 0;

    static ThreadTime now() {
        ThreadTime t;
        timespec cpu{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        t.cpu = static_cast<std::int64_t>(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec;
        std::ifstream schedstat("/proc/thread-self/schedstat");
        std::int64_t onCpu = 0;
        schedstat >> onCpu >> t.waitingForCore;
        return t;
    }
};

// The calling thread's time blocked between two readings `wallNs` apart.
inline std::int64_t blockedNs(const ThreadTime& from, const ThreadTime& to, std::int64_t wallNs) {
    return wallNs - (to.cpu - from.cpu) - (to.waitingForCore - from.waitingForCore);
}

}  // namespace quillfen::testing
