#pragma once

#include <fstream>
#include <string>

namespace quillfen::testing {

// This process's resident memory in KiB, 0 when it cannot be read.
inline long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value = 0;
        if (key == "VmRSS:" && status >> value) return value;
        status.ignore(1 << 20, '\n');
    }
    return 0;
}

}  // namespace quillfen::testing
