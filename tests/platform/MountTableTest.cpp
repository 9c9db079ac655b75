#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/MountTable.h"

namespace quillfen::platform {
namespace {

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

TEST(MountPointOf, LongestPrefixOnWholePathComponents) {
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
    EXPECT_EQ(mountPointOf("/anything", {}), "/");
}

}  // namespace
}  // namespace quillfen::platform
