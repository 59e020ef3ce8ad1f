// The simulated kernel of hot-plug devices: what it lays out in sysfs, the
// events it sends and repeats, and the programs it answers, as the printer's
// hot-plug services see them through the device seam and the command runner.
#include "sim/devices/sim_hotplug.h"

#include "platform/command_runner.h"
#include "platform/device_io.h"
#include "platform/device_path.h"
#include "tests/support/temp_root.h"
#include "tests/support/uevent_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace {

// The datagrams waiting on a listener's socket, each as its strings.
std::vector<std::vector<std::string>> drain_events(int fd, std::vector<UeventSender>* senders = nullptr)
{
    std::vector<std::vector<std::string>> found;
    char buffer[4096];
    UeventSender sender{};
    ssize_t n;
    while ((n = device_io().uevent_receive(fd, buffer, sizeof buffer, &sender)) > 0) {
        // Datagrams are kept apart so that tests can check their number and order; entry i of
        // senders belongs to entry i of the result.
        found.push_back(uevent_strings(buffer, n));
        if (senders != nullptr)
            senders->push_back(sender);
    }
    return found;
}

// Gives the program's exit status, 0 for success. Without an output pointer the text is not handed
// back.
int play(const std::vector<std::string>& argv, std::string* output = nullptr)
{
    return command_runner_run(argv, output, 4096);
}

// The listener is open before a test body starts, so no event of the test is missed. It is
// declared after the root and closed in the destructor body, while the root still exists.
class SimHotplugTest : public ::testing::Test {
protected:
    TempDeviceRoot root;
    int listener = device_io().uevent_open();
    ~SimHotplugTest() override { device_io().close(listener); }

    bool mount_vfat(const std::string& dev)
    {
        // The mount is tried only once its directory is there; both have to succeed.
        return play({"mkdir", "-p", "/mnt/exUDISK"}) == 0 &&
               play({"mount", "-t", "vfat,exfat", "-o", "iocharset=utf8", "/dev/" + dev, "/mnt/exUDISK"}) == 0;
    }
};

TEST_F(SimHotplugTest, AStickIsLaidOutAsTheKernelDoesAndAnnouncedDiskFirst)
{
    ASSERT_GE(listener, 0);
    // The default layout is a disk sda with one partition sda1, hence the two events expected
    // below.
    ASSERT_TRUE(sim_hotplug().plug_disk(SimDiskLayout{}));
    std::string whole, part;
    ASSERT_TRUE(device_io().read_link("/sys/class/block/sda", &whole));
    ASSERT_TRUE(device_io().read_link("/sys/class/block/sda1", &part));
    // The link is relative to /sys/class/block, so two steps up lead to /sys. The partition's link
    // is the disk's with "/sda1" added, as its directory lies inside the disk's.
    EXPECT_EQ(whole.rfind("../../devices/", 0), 0u);
    EXPECT_EQ(whole.substr(whole.size() - 10), "/block/sda");
    EXPECT_EQ(part, whole + "/sda1");
    EXPECT_TRUE(device_io().is_directory("/sys/class/block/sda1"));
    EXPECT_TRUE(device_io().is_directory("/sim/disks/sda1"));

    std::vector<UeventSender> senders;
    std::vector<std::vector<std::string>> events = drain_events(listener, &senders);
    ASSERT_EQ(events.size(), 2u);
    // Dropping the five characters "../.." turns "../../devices/..." into "/devices/...", the form
    // the event's header uses.
    EXPECT_EQ(events[0][0], "add@" + whole.substr(5));
    EXPECT_TRUE(has_string(events[0], "ACTION=add") && has_string(events[0], "DEVNAME=sda") &&
                has_string(events[0], "DEVTYPE=disk") && has_string(events[0], "SUBSYSTEM=block"));
    EXPECT_TRUE(has_string(events[1], "DEVNAME=sda1") && has_string(events[1], "DEVTYPE=partition"));
    // Port 0 is the kernel's own netlink address. A listener that checks the sender would drop an
    // event that came from another port or group.
    EXPECT_EQ(senders[0].port, 0u);
    EXPECT_EQ(senders[0].groups, UEVENT_KERNEL_GROUP);
    EXPECT_FALSE(sim_hotplug().plug_disk(SimDiskLayout{})) << "it is there already";

    ASSERT_TRUE(sim_hotplug().pull_disk("sda"));
    events = drain_events(listener);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(has_string(events[0], "ACTION=remove") && has_string(events[0], "DEVNAME=sda1"))
        << "partitions leave first";
    EXPECT_TRUE(has_string(events[1], "ACTION=remove") && has_string(events[1], "DEVNAME=sda"));
    bool ok = false;
    EXPECT_TRUE(device_io().list_dir("/sys/class/block", &ok).empty());
}

TEST_F(SimHotplugTest, WritingAddIntoAUeventFileRepeatsTheAddEvent)
{
    // lay_out_disk() puts the disk in place silently, while plug_disk() also announces it. That is
    // the difference between a stick present at power-on and one put in later.
    ASSERT_TRUE(sim_hotplug().lay_out_disk(SimDiskLayout{}));
    EXPECT_TRUE(drain_events(listener).empty()) << "a disk present at power-on sent nothing yet";
    // Four bytes: the word and its terminating zero. The write is a command to send the event
    // again, not new content for the file.
    ASSERT_EQ(device_io().write_file("/sys/class/block/sda1/uevent", "add", 4), 0);
    std::vector<std::vector<std::string>> events = drain_events(listener);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(has_string(events[0], "ACTION=add") && has_string(events[0], "DEVNAME=sda1") &&
                has_string(events[0], "DEVTYPE=partition"));
    EXPECT_NE(root.read_file("/sys/class/block/sda1/uevent").find("DEVNAME=sda1"), std::string::npos)
        << "the file keeps its content";
    EXPECT_EQ(device_io().write_file("/sys/class/block/sdq/uevent", "add", 4), -1) << "no such device";
}

TEST_F(SimHotplugTest, MountMovesTheFilesAndKeepsTheTableAndSizesInStep)
{
    SimDiskLayout disk;
    disk.size_bytes = 1ull << 30;
    ASSERT_TRUE(sim_hotplug().lay_out_disk(disk));
    root.write_file("/sim/disks/sda1/a.gcode", "G28\n");
    // Neither refused mount may leave anything behind, or the good mount that follows would find
    // the stick taken.
    EXPECT_NE(play({"mount.ntfs-3g", "/dev/sda1", "/mnt/exUDISK"}), 0) << "not NTFS";
    EXPECT_NE(play({"mount", "-t", "vfat,exfat", "-o", "iocharset=utf8", "/dev/sda", "/mnt/exUDISK"}), 0)
        << "a whole disk with a partition table has no file system";
    ASSERT_TRUE(mount_vfat("sda1"));
    EXPECT_EQ(root.read_file("/mnt/exUDISK/a.gcode"), "G28\n");
    EXPECT_NE(root.read_file("/proc/mounts").find("/dev/sda1 /mnt/exUDISK vfat rw"), std::string::npos);
    struct statfs info;
    ASSERT_EQ(device_io().statfs("/mnt/exUDISK", &info), 0);
    EXPECT_EQ(static_cast<unsigned long>(info.f_type), 0x4D44ul);
    // Widened before multiplying, because on a 32-bit build the product of blocks and block size
    // could wrap for a larger stick.
    EXPECT_EQ(static_cast<uint64_t>(info.f_blocks) * info.f_bsize, 1ull << 30);
    EXPECT_NE(play({"mount", "-t", "vfat,exfat", "-o", "iocharset=utf8", "/dev/sda1", "/mnt/exUDISK"}), 0)
        << "mounted already";

    // Written while mounted, so the file exists at the mount point alone until umount moves it
    // back to the stick's own directory.
    root.write_file("/mnt/exUDISK/b.gcode", "G1\n");
    ASSERT_EQ(play({"umount", "-f", "-l", "/mnt/exUDISK"}), 0);
    EXPECT_EQ(root.read_file("/proc/mounts").find("/dev/sda1"), std::string::npos);
    EXPECT_EQ(root.read_file("/sim/disks/sda1/b.gcode"), "G1\n") << "what was written stays on the stick";
    EXPECT_FALSE(device_file_exists("/mnt/exUDISK/a.gcode"));
    // A second umount has to fail, so a caller that repeats it until it fails comes to an end.
    EXPECT_NE(play({"umount", "-f", "-l", "/mnt/exUDISK"}), 0) << "nothing mounted";
    EXPECT_EQ(play({"rmdir", "/mnt/exUDISK"}), 0);
    EXPECT_NE(device_io().statfs("/mnt/exUDISK", &info), 0);
}

// One kind of stick and what mounting it should give. The options field is the file system type
// and first option as they stand in /proc/mounts; when empty, no entry for the stick may be there.
struct MountCase {
    const char* name;
    const char* fs;
    const char* mount;
    bool ntfs_succeeds;
    // Looked at only when the NTFS mount is expected to fail.
    bool vfat_succeeds;
    const char* options;
};

class SimMounts : public SimHotplugTest, public ::testing::WithParamInterface<MountCase> {};

TEST_P(SimMounts, AnswerAsTheStickIs)
{
    const MountCase& c = GetParam();
    SimDiskLayout disk;
    disk.fs = c.fs;
    disk.mount = c.mount;
    ASSERT_TRUE(sim_hotplug().lay_out_disk(disk));
    ASSERT_EQ(play({"mkdir", "-p", "/mnt/exUDISK"}), 0);
    EXPECT_EQ(play({"mount.ntfs-3g", "/dev/sda1", "/mnt/exUDISK"}) == 0, c.ntfs_succeeds);
    // A stick mounted as NTFS is taken, so the second command is tried only where the first should
    // fail. For "exfat" the first fails, the second succeeds and the table reads "exfat rw".
    if (!c.ntfs_succeeds) {
        EXPECT_EQ(play({"mount", "-t", "vfat,exfat", "-o", "iocharset=utf8", "/dev/sda1", "/mnt/exUDISK"}) == 0,
                  c.vfat_succeeds);
    }
    std::string table = root.read_file("/proc/mounts");
    if (c.options[0] == '\0') {
        EXPECT_EQ(table.find("/dev/sda1"), std::string::npos);
    } else {
        // Searches for the start of the entry, so further options may follow. The "ro" row finds
        // "fuseblk ro" here although its mount command succeeds like that of a writable stick.
        EXPECT_NE(table.find(std::string("/dev/sda1 /mnt/exUDISK ") + c.options), std::string::npos) << table;
    }
}

// The name field becomes part of the test's name, which may hold only letters, digits and
// underscores and has to be unique in the table.
INSTANTIATE_TEST_SUITE_P(Table, SimMounts,
                         ::testing::Values(MountCase{"fat", "vfat", "ok", false, true, "vfat rw"},
                                           MountCase{"exfat", "exfat", "ok", false, true, "exfat rw"},
                                           MountCase{"ntfs", "ntfs", "ok", true, false, "fuseblk rw"},
                                           MountCase{"read_only_ntfs", "ntfs", "ro", true, false, "fuseblk ro"},
                                           MountCase{"refused", "vfat", "fail", false, false, ""}),
                         [](const ::testing::TestParamInfo<MountCase>& info) { return std::string(info.param.name); });

TEST_F(SimHotplugTest, PullingAMountedStickTakesItsFilesAndLeavesTheMountToUmount)
{
    ASSERT_TRUE(sim_hotplug().lay_out_disk(SimDiskLayout{}));
    root.write_file("/sim/disks/sda1/a.gcode", "G28\n");
    ASSERT_TRUE(mount_vfat("sda1"));
    // The pull moves the files back to the stick's directory but leaves the entry in /proc/mounts.
    // The later umount therefore still has something to remove and succeeds without the device.
    ASSERT_TRUE(sim_hotplug().pull_disk("sda"));
    EXPECT_FALSE(device_file_exists("/mnt/exUDISK/a.gcode"));
    EXPECT_EQ(root.read_file("/sim/disks/sda1/a.gcode"), "G28\n");
    EXPECT_NE(root.read_file("/proc/mounts").find("/dev/sda1"), std::string::npos) << "lazily detached";
    EXPECT_EQ(play({"umount", "-f", "-l", "/mnt/exUDISK"}), 0);
    EXPECT_EQ(root.read_file("/proc/mounts").find("/dev/sda1"), std::string::npos);
}

TEST_F(SimHotplugTest, TheUsbBusAndModulesAnswerLsusbLsmodInsmodRmmod)
{
    // Laid out without an event, unlike the plug below it: two devices are on the bus but one
    // event arrives.
    ASSERT_TRUE(sim_hotplug().lay_out_usb(0x0BDA, 0xB82B));
    ASSERT_TRUE(sim_hotplug().plug_usb(0x7392, 0xD611));
    std::vector<std::vector<std::string>> events = drain_events(listener);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(has_string(events[0], "ACTION=add") && has_string(events[0], "DEVTYPE=usb_device") &&
                has_string(events[0], "PRODUCT=7392/d611/100"));
    std::string output;
    ASSERT_EQ(play({"lsusb"}, &output), 0);
    EXPECT_NE(output.find("ID 0bda:b82b"), std::string::npos);
    EXPECT_NE(output.find("ID 7392:d611"), std::string::npos);

    EXPECT_EQ(play({"insmod", "/lib/modules/5.4.61/8723du.ko"}), 0);
    EXPECT_NE(play({"insmod", "/lib/modules/5.4.61/8723du.ko"}), 0) << "loaded already";
    ASSERT_EQ(play({"lsmod"}, &output), 0);
    // The newline and the space make the name match as a whole first column, so a longer module
    // name that contains it does not count. The name is the file's without its directory and
    // ".ko".
    EXPECT_NE(output.find("\n8723du "), std::string::npos);
    EXPECT_EQ(sim_hotplug().loaded_modules(), std::vector<std::string>{"8723du"});
    EXPECT_EQ(play({"rmmod", "8723du"}), 0);
    EXPECT_NE(play({"rmmod", "8723du"}), 0) << "not loaded";

    EXPECT_NE(play({"usb_modeswitch", "-K", "-v", "0bda", "-p", "1a2b"}), 0) << "not on the bus";
    ASSERT_TRUE(sim_hotplug().plug_usb(0x0BDA, 0x1A2B));
    EXPECT_EQ(play({"usb_modeswitch", "-K", "-v", "0bda", "-p", "1a2b"}), 0);
    // The file holds exactly one line, so the earlier try, made while the device was not on the
    // bus, recorded nothing.
    EXPECT_EQ(root.read_file("/sim/usb/switched"), "0bda:1a2b\n");

    ASSERT_TRUE(sim_hotplug().pull_usb(0x7392, 0xD611));
    EXPECT_FALSE(sim_hotplug().pull_usb(0x7392, 0xD611));
    ASSERT_EQ(play({"lsusb"}, &output), 0);
    // The same string serves several runs. The id stood in the first lsusb answer, so this holds
    // only because a run replaces the earlier text and does not add to it.
    EXPECT_EQ(output.find("7392:d611"), std::string::npos);
}

// One operator request and how its answer has to begin; the rest of the text is left free.
struct RequestCase {
    const char* name;
    const char* request;
    const char* answer_start;
};

class SimHotplugRequests : public SimHotplugTest, public ::testing::WithParamInterface<RequestCase> {};

// Rows pull the same disk and USB id that other rows plug and still expect an error, so what one
// row plugs must not be there for the next.
TEST_P(SimHotplugRequests, OperatorWords)
{
    EXPECT_EQ(sim_hotplug().request(GetParam().request).rfind(GetParam().answer_start, 0), 0u)
        << sim_hotplug().request(GetParam().request);
}

// The refusals cover a device that is not there, an option value, a disk name and a USB id that do
// not fit, a missing name and an unknown verb.
INSTANTIATE_TEST_SUITE_P(
    Table, SimHotplugRequests,
    ::testing::Values(RequestCase{"plug_disk", "plug disk sdb partitions=2 fs=ntfs mount=ro", "ok"},
                      RequestCase{"plug_usb", "plug usb 0bda:b82b", "ok"},
                      RequestCase{"pull_missing_disk", "pull disk sdb", "error"},
                      RequestCase{"pull_missing_usb", "pull usb 0bda:b82b", "error"},
                      RequestCase{"bad_option", "plug disk sdb fs=ext4", "error"},
                      RequestCase{"bad_name", "plug disk sd;reboot", "error"},
                      RequestCase{"bad_id", "plug usb zz", "error"}, RequestCase{"no_name", "plug disk", "error"},
                      RequestCase{"other_verb", "eject disk sda", "error"}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

} // namespace

namespace {

TEST_F(SimHotplugTest, APulledStickCannotBeMountedOrAskedForItsEvents)
{
    ASSERT_TRUE(sim_hotplug().lay_out_disk(SimDiskLayout{}));
    ASSERT_TRUE(sim_hotplug().pull_disk("sda"));
    // Throws away the remove events, so that the empty check below speaks of the refused write
    // alone.
    drain_events(listener);
    EXPECT_EQ(device_io().write_file("/sys/class/block/sda1/uevent", "add", 4), -1);
    EXPECT_TRUE(drain_events(listener).empty());
    // The directory is made first, so the mount below cannot fail merely for want of a mount
    // point.
    EXPECT_EQ(play({"mkdir", "-p", "/mnt/exUDISK"}), 0);
    EXPECT_NE(play({"mount", "-t", "vfat,exfat", "-o", "iocharset=utf8", "/dev/sda1", "/mnt/exUDISK"}), 0)
        << "its files are on the shelf, not in the machine";
}

} // namespace
