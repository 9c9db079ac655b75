#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillfen::platform {

// One mounted file system that holds files.
struct MountPoint {
    std::string path;  // the mount point, bytes
    std::string type;  // the file system type
    friend bool operator==(const MountPoint&, const MountPoint&) = default;
};

// The mounted file systems of a mount table in /proc/self/mounts format that hold files, pseudo file
// systems left out, "/" always present, in table order with duplicates removed.
std::vector<MountPoint> parseMountTable(const std::string& text);

// The mount point in `mounts` that holds `path`: the longest mount-point prefix that ends on a path
// component boundary; "/" when none does.
std::string mountPointOf(const std::string& path, const std::vector<MountPoint>& mounts);

// The devices (st_dev) of the pseudo file systems in a mount table in /proc/self/mountinfo format: the
// same ones parseMountTable leaves out. A walk that meets a folder on one of them does not enter it.
std::vector<dev_t> parsePseudoDevices(const std::string& mountInfo);
// Those of this process's mount table; empty when it cannot be read.
std::vector<dev_t> pseudoFileSystemDevices();

// Whether `path` is `folder` itself or lies below it, compared by whole components.
bool isInFolder(std::string_view path, std::string_view folder);

}  // namespace quillfen::platform
