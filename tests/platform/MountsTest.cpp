/*
 * Checks how the kernel's mount table is read, which mounts are offered for browsing, and how
 * space is counted. The first tests feed fixed table text to the parser and pass the result to the
 * filter, so they do not depend on the machine. The capacity tests use made-up block counts first
 * and then the real root folder, where only relations between the figures can be checked.
 */
#include "platform/Mounts.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> points(const std::vector<Mounts::Mount>& mounts)
{
    std::vector<std::string> out;
    for (const auto& m : mounts)
        out.push_back(m.mountPoint);
    return out;
}

TEST(Mounts, ParsesTheKernelTable)
{
    // The first line has an optional field, shared:1, before the lone dash and the second has
    // none, so the file system type must be found from the dash and not by a fixed position. \040
    // is an octal escape for a space. The last two lines lack the dash and are skipped.
    const auto mounts = Mounts::parse(
        "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw,discard\n"
        "40 27 8:17 / /media/My\\040Disk rw,nosuid - vfat /dev/sdb1 rw\n"
        "broken line\n"
        "41 27 8:18 / /x rw\n");
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].mountPoint, "/");
    EXPECT_EQ(mounts[0].fsType, "ext4");
    EXPECT_EQ(mounts[0].source, "/dev/vda");
    EXPECT_EQ(mounts[0].major, 254u);
    EXPECT_EQ(mounts[1].mountPoint, "/media/My Disk");
    EXPECT_EQ(mounts[1].minor, 17u);
}

TEST(Mounts, BrowsableLeavesOutPseudoFileSystemsAndSecondMounts)
{
    const auto mounts = Mounts::parse(
        "21 27 0:20 / /proc rw - proc proc rw\n"
        "22 27 0:21 / /sys rw - sysfs sysfs rw\n"
        "25 23 0:23 / /dev/shm rw - tmpfs tmpfs rw\n"
        "27 1 254:0 / / rw - ext4 /dev/vda rw\n"
        "28 27 0:25 / /mnt/tools ro - tmpfs none ro\n"
        "30 27 254:0 /srv/data /data rw - ext4 /dev/vda rw\n"
        "31 27 254:1 / /home rw - ext4 /dev/vdb rw\n"
        "32 27 254:1 / /home2 rw - ext4 /dev/vdb rw\n"
        "33 27 0:40 /@snaps /snapshots rw - btrfs /dev/vdc rw,subvol=/@snaps\n"
        "34 27 0:40 /@snaps/x /elsewhere rw - btrfs /dev/vdc rw,subvol=/@snaps\n"
        "35 27 8:1 / /run/media/user/usb rw - vfat /dev/sda1 rw\n"
        "36 27 8:2 / /run/user/1000/doc rw - fuse.portal portal rw\n"
        "37 27 8:3 / /backup rw - ext4 /dev/sdc1 rw\n"
        "38 27 8:4 / /backup rw - ext4 /dev/sdd1 rw\n"
        "39 27 0:50 / /net/share rw - nfs4 server:/share rw\n");
    // /data, /home2 and /elsewhere go because their device numbers already appear at /, /home and
    // /snapshots. /snapshots itself stays although it shows only a sub-folder, since it is the
    // first mount of 0:40. The proc, sysfs, tmpfs and portal mounts are dropped by type, and
    // /backup is listed once for its two devices.
    EXPECT_EQ(points(Mounts::browsable(mounts)),
              (std::vector<std::string> {"/", "/home", "/snapshots", "/run/media/user/usb", "/backup", "/net/share"}));
    // The one visible at /backup is the later mount.
    for (const auto& m : Mounts::browsable(mounts)) {
        if (m.mountPoint == "/backup") {
            EXPECT_EQ(m.source, "/dev/sdd1");
        }
    }
}

TEST(Mounts, RootIsAlwaysKept)
{
    // In a container the root may itself be a mount of a sub-folder of another file system.
    const auto mounts = Mounts::parse(
        "100 90 0:30 /var/lib/containers/abc / rw - overlay overlay rw\n"
        "101 100 0:30 /var/lib/containers/abc /again rw - overlay overlay rw\n");
    // Both mounts show the same sub-folder of the same device, so /again is the one to go.
    EXPECT_EQ(points(Mounts::browsable(mounts)), (std::vector<std::string> {"/"}));
}

// Counted as df counts: the root reserve is neither used nor available, so it is not in the total.
TEST(Mounts, CapacityCountsUsedSpaceAsDfDoes)
{
    // The counts in a row are blocks, free, available, fragment size and block size. Used is
    // blocks minus free, and the total is used plus available: 1000, 400 and 300 give 600 used and
    // 900 in total. The unit is the fragment size, or the block size when that is 0. With more
    // free than blocks, used stays at 0 and available is capped at the 1000 blocks.
    constexpr uint64_t GB = 1000ULL * 1000 * 1000;
    const struct {
        const char* what;
        Mounts::Blocks blocks;
        int64_t used, available, total;
    } cases[] = {
        // ext4 with its 5 % reserve: 45 GB in use, 55 GB free for the user, 5 GB for root.
        {"a reserve for root", {105 * GB / 4096, 60 * GB / 4096, 55 * GB / 4096, 4096, 4096},
         static_cast<int64_t>(45 * GB / 4096 * 4096), static_cast<int64_t>(55 * GB / 4096 * 4096),
         static_cast<int64_t>(100 * GB / 4096 * 4096)},
        {"no reserve", {1000, 400, 400, 4096, 4096}, 600 * 4096, 400 * 4096, 1000 * 4096},
        {"units in fragments", {1000, 400, 300, 1024, 4096}, 600 * 1024, 300 * 1024, 900 * 1024},
        {"no fragment size", {1000, 400, 300, 0, 512}, 600 * 512, 300 * 512, 900 * 512},
        {"full but for the reserve", {1000, 50, 0, 4096, 4096}, 950 * 4096, 0, 950 * 4096},
        {"more free than blocks", {1000, 2000, 2000, 4096, 4096}, 0, 1000 * 4096, 1000 * 4096},
    };
    for (const auto& c : cases) {
        const Mounts::Capacity got = Mounts::capacityOf(c.blocks);
        EXPECT_EQ(got.used, c.used) << c.what;
        EXPECT_EQ(got.available, c.available) << c.what;
        EXPECT_EQ(got.total, c.total) << c.what;
    }
}

TEST(Mounts, CapacityOfTheRootFolder)
{
    const auto c = Mounts::capacity("/");
    ASSERT_TRUE(c.has_value());
    EXPECT_GT(c->total, 0);
    EXPECT_LE(c->available, c->total);
    EXPECT_EQ(c->used + c->available, c->total);
    EXPECT_FALSE(Mounts::capacity("/no/such/mount/point").has_value());
}

}  // namespace
