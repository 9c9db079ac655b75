/*
 * Checks the parsing of two mount table formats, one into mount points and one into device
 * numbers, and the choice of the mount point that a path belongs to. The tables are literals or a
 * fixture file, so no result depends on what the test machine has mounted. Lists are compared
 * whole, which makes their order part of what is checked.
 */
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

#include "platform/MountTable.h"

namespace quillfen::platform {
namespace {

// A file that cannot be opened gives an empty string, which the caller has to rule out before it
// judges the parse.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(QF_FIXTURES_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ParseMountTable, DesktopTableKeepsFileSystemsThatHoldFilesDecodedInTableOrder) {
    const std::string text = fixture("mounts_desktop.txt");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(parseMountTable(text),
              (std::vector<MountPoint>{
                  {"/", "ext4"},
                  {"/boot/efi", "vfat"},
                  {"/tmp", "tmpfs"},          // memory file systems outside /run and /dev hold files
                  {"/mnt/My Music", "ext4"},  // listed twice in the table
                  {"/run/media/ann/USB STICK", "vfat"},  // a real disk under /run
                  {"/mnt/back\\slash\ttab", "cifs"},
              }));
}

TEST(ParseMountTable, RootIsAlwaysThereAndContainersRootOverlayCounts) {
    // When no line mounts "/", an entry for it with an empty type comes first. When a line does,
    // the root keeps its place in the table, so /data stays ahead of it in the fifth case. The odd
    // escape in the last case has two octal digits where a whole one has three.
    const struct {
        const char* table;
        std::vector<MountPoint> mounts;
    } cases[] = {
        {"", {{"/", ""}}},
        {"not a mount line\n\n", {{"/", ""}}},
        {"proc /proc proc rw 0 0\n/dev/sdb1 /data ext4 rw 0 0\n", {{"/", ""}, {"/data", "ext4"}}},
        {"overlay / overlay rw,lowerdir=/x 0 0\nproc /proc proc rw 0 0\ntmpfs /dev tmpfs rw 0 0\n"
         "shm /dev/shm tmpfs rw 0 0\ntmpfs /proc/acpi tmpfs ro 0 0\ntmpfs /sys/firmware tmpfs ro 0 0\n",
         {{"/", "overlay"}}},
        {"/dev/a /data ext4 rw 0 0\n/dev/b / xfs rw 0 0\n", {{"/data", "ext4"}, {"/", "xfs"}}},
        {"/dev/a /odd\\04 ext4 rw 0 0\n",
         {{"/", ""}, {"/odd\\04", "ext4"}}},  // a broken escape stays as written
    };
    for (const auto& c : cases) EXPECT_EQ(parseMountTable(c.table), c.mounts) << c.table;
}

TEST(ParsePseudoDevices, KernelFileSystemsByTheirDeviceNumbersAsTheDrivePickerLeavesThemOut) {
    // The third field is the device as major:minor and the type follows the lone dash. Type alone
    // does not decide: the tmpfs on /dev/shm gives 0:23, while the tmpfs on /tmp, 0:30, is left
    // out, as are the two disks.
    const std::string table =
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
        "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw\n"
        "24 22 0:25 / /sys/fs/cgroup rw shared:9 - cgroup2 cgroup2 rw\n"
        "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
        "26 27 0:30 / /tmp rw,relatime - tmpfs tmpfs rw\n"
        "27 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
        "28 27 8:17 / /run/media/ann/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
        "broken line\n";
    EXPECT_EQ(parsePseudoDevices(table), (std::vector<dev_t>{makedev(0, 20), makedev(0, 21), makedev(0, 6),
                                                             makedev(0, 25), makedev(0, 23)}));
}

TEST(MountPointOf, LongestPrefixOnWholePathComponents) {
    // The inner mount stands before its parent, so taking either the first or the last match would
    // fail. /mnt/data2 begins with the characters of /mnt/data, but no slash follows them, so it
    // belongs to "/".
    const std::vector<MountPoint> mounts = {
        {"/", "ext4"}, {"/mnt/data/inner", "ext4"}, {"/mnt/data", "ext4"}, {"/mnt/My Music", "vfat"}};
    const struct {
        const char* path;
        const char* mount;
    } cases[] = {
        {"/", "/"},
        {"/home/ann", "/"},
        {"/mnt", "/"},
        {"/mnt/data", "/mnt/data"},
        {"/mnt/data/x/y", "/mnt/data"},
        {"/mnt/data2", "/"},
        {"/mnt/data2/x", "/"},
        {"/mnt/data/inner/z", "/mnt/data/inner"},
        {"/mnt/data/innerz", "/mnt/data"},
        {"/mnt/My Music/a", "/mnt/My Music"},
    };
    for (const auto& c : cases) EXPECT_EQ(mountPointOf(c.path, mounts), c.mount) << c.path;
    // With no mounts to search, the answer is still the root.
    EXPECT_EQ(mountPointOf("/anything", {}), "/");
}

}  // namespace
}  // namespace quillfen::platform
