/*
 * Turns the text of the kernel's mount tables into a list of mount points that can hold files, and
 * into the device numbers of the file systems left out. Both parsers work row by row, skip rows
 * with too few fields and share one test for pseudo file systems, so the two results agree on what
 * is left out. Path questions go through one component-wise prefix test. Nothing is kept between
 * calls.
 */
#include "platform/MountTable.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace quillfen::platform {

namespace {

// Kernel interfaces and plumbing; none of them holds the user's files.
constexpr std::string_view kPseudoTypes[] = {
    "proc",     "sysfs",    "cgroup",  "cgroup2",   "devpts",     "mqueue",    "debugfs", "securityfs",
    "pstore",   "bpf",      "tracefs", "configfs",  "fusectl",    "hugetlbfs", "autofs",  "binfmt_misc",
    "devtmpfs", "efivarfs", "nsfs",    "selinuxfs", "rpc_pipefs", "nfsd",
};

// Memory file systems there serve the system (sockets, locks, shared memory), not the user.
constexpr std::string_view kSystemAreas[] = {"/dev", "/run", "/sys", "/proc"};

bool isPseudo(const std::string& type, const std::string& path) {
    if (std::find(std::begin(kPseudoTypes), std::end(kPseudoTypes), type) != std::end(kPseudoTypes))
        return true;
    // Memory file systems are judged by place: a tmpfs on /tmp stays listed, one on /run/lock does
    // not.
    if (type == "tmpfs" || type == "ramfs") {
        return std::any_of(std::begin(kSystemAreas), std::end(kSystemAreas),
                           [&](std::string_view area) { return isInFolder(path, area); });
    }
    return false;
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// The table writes space, tab, newline and backslash as a backslash and three octal digits.
std::string decodeField(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is copied as it stands; the length test
        // comes first so that no index passes the end.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // For \040 this gives (0 << 6) | (4 << 3) | 0 = 32, a space.
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

bool isInFolder(std::string_view path, std::string_view folder) {
    // The root ends in the separator itself, so the boundary test below would look at the "h" of
    // "/home" and refuse it.
    if (folder == "/") return !path.empty() && path.front() == '/';
    if (!path.starts_with(folder)) return false;
    // "/run" holds "/run/user" but not "/runner", where the byte at index 4 is "n".
    return path.size() == folder.size() || path[folder.size()] == '/';
}

std::vector<MountPoint> parseMountTable(const std::string& text) {
    std::vector<MountPoint> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, path, type;
        if (!(fields >> device >> path >> type)) continue;
        // Decoded only after the split, since an escaped space would otherwise cut the path in
        // two.
        path = decodeField(path);
        type = decodeField(type);
        if (path.empty() || path.front() != '/' || isPseudo(type, path)) continue;
        // The first row for a path wins, so its type is the one kept.
        const bool seen =
            std::any_of(mounts.begin(), mounts.end(), [&](const MountPoint& m) { return m.path == path; });
        if (!seen) mounts.push_back({path, type});
    }
    if (std::none_of(mounts.begin(), mounts.end(), [](const MountPoint& m) { return m.path == "/"; }))
        mounts.insert(mounts.begin(), {"/", ""});
    return mounts;
}

std::string mountPointOf(const std::string& path, const std::vector<MountPoint>& mounts) {
    std::string best = "/";
    for (const MountPoint& m : mounts) {
        // With "/mnt" and "/mnt/usb" listed, "/mnt/usb/a" ends at the latter, 8 bytes against 4,
        // in whatever order they come.
        if (m.path.size() > best.size() && isInFolder(path, m.path)) best = m.path;
    }
    return best;
}

std::vector<dev_t> parsePseudoDevices(const std::string& mountInfo) {
    std::vector<dev_t> devices;
    std::istringstream lines(mountInfo);
    std::string line;
    while (std::getline(lines, line)) {
        // "ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS"
        std::istringstream fields(line);
        std::string id, parent, numbers, root, path, field;
        if (!(fields >> id >> parent >> numbers >> root >> path)) continue;
        // The optional fields vary in number, so the type is found by the lone "-"; a row without
        // one runs out here and is skipped.
        while (fields >> field && field != "-") {
        }
        std::string type;
        if (!(fields >> type)) continue;
        unsigned major = 0, minor = 0;
        if (std::sscanf(numbers.c_str(), "%u:%u", &major, &minor) != 2) continue;
        if (isPseudo(decodeField(type), decodeField(path))) devices.push_back(makedev(major, minor));
    }
    return devices;
}

std::vector<dev_t> pseudoFileSystemDevices() {
    std::ifstream file("/proc/self/mountinfo");
    std::ostringstream text;
    text << file.rdbuf();
    return parsePseudoDevices(text.str());
}

}  // namespace quillfen::platform
