/*
 * Drives the disk task end to end on simulated hotplug. A test plugs or pulls a described stick,
 * polls with wait_until until the task has got there, then checks the recorded list, the commands
 * run, the mount point and the reported events. The Disks fixture holds the temporary root, the
 * event record and the services, and their order of declaration matters. As the task changes its
 * state while a test runs, the list and the events are read as copies. The name rule and the
 * whole-disk lookup are tested without the fixture.
 */
#include "platform/qm_disk.h"

#include "platform/command_runner.h"
#include "platform/device_path.h"
#include "sim/devices/sim_hotplug.h"
#include "tests/support/case_name.h"
#include "tests/support/hotplug_services.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::vector<disk_entry_t> entries()
{
    disk_entry_t found[16];
    int count = qm_disk_entries(found, 16);
    return std::vector<disk_entry_t>(found, found + std::min(count, 16));
}

// Reads the list once: the disk task may change it between two reads (it
// drops a whole disk before handling its partition's add event, so the list
// can be empty for a pass).
bool entry_holds(size_t list_size, size_t index, int32_t disk_entry_t::*field, int32_t value)
{
    const std::vector<disk_entry_t> list = entries();
    // The size is tested first, so list[index] is in range for an index below list_size. With (2,
    // 1, mounted, 1) and only sda1 recorded, the size is 1, the result is false and list[1] is not
    // read.
    return list.size() == list_size && list[index].*field == value;
}

std::vector<std::string> entry_names()
{
    std::vector<std::string> names;
    for (const disk_entry_t& entry : entries())
        names.push_back(entry.name);
    return names;
}

// Counts the commands that start with the prefix: rfind from position 0 can only match there. A
// caller that ends the device name with a space, as in "/dev/sda /mnt", keeps the lines for
// /dev/sda1 out of the count.
size_t recorded_count(const std::string& prefix)
{
    std::vector<std::string> lines = command_runner_recorded();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Asks about the current USB device, not about the whole list: it stays false while a failed sda1
// is the current one, even with sdb1 mounted.
bool mounted()
{
    return qm_disk_is_current_mounted(DISK_KIND_USB) == 1;
}

// Shared between the disk task, which appends through disk_observe, and the test, which reads. The
// mutex guards seen, and copy() hands out a snapshot, so a comparison does not run on a vector
// that is growing.
struct Events {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> seen;
    std::vector<std::pair<int, std::string>> copy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
};

void disk_observe(void* event, void* user)
{
    Events* events = static_cast<Events*>(user);
    const disk_event_t* record = static_cast<const disk_event_t*>(event);
    std::lock_guard<std::mutex> lock(events->mutex);
    events->seen.emplace_back(record->event, record->name);
}

class Disks : public ::testing::Test {
protected:
    // First member, so the root exists before the services are built and goes only after they are
    // destroyed.
    TempDeviceRoot root;
    // Declared before the services, so it outlives them: the disk task may
    // report one more event until the services stop it.
    Events events;
    HotplugServices services;

    Disks() { qm_disk_register_callback(disk_observe, &events); }

    SimDiskLayout stick(const std::string& name, int partitions = 1)
    {
        SimDiskLayout disk;
        disk.name = name;
        disk.partitions = partitions;
        return disk;
    }
};

TEST_F(Disks, AStickWithAPartitionTableMountsItsPartitionAsNumberZero)
{
    LogCapture log;
    root.write_file("/sim/disks/sda1/a.gcode", "G28\n");
    ASSERT_TRUE(sim_hotplug().plug_disk(stick("sda")));
    ASSERT_TRUE(wait_until(mounted));
    // The whole disk had its one attempt and was dropped.
    EXPECT_EQ(recorded_count("mount.ntfs-3g /dev/sda /mnt/exUDISK"), 1u);
    EXPECT_EQ(recorded_count("mount -t vfat,exfat -o iocharset=utf8 /dev/sda /mnt/exUDISK"), 1u);
    std::vector<disk_entry_t> list = entries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].name, "sda1");
    EXPECT_EQ(list[0].number, 0);
    EXPECT_NE(list[0].partition, 0);
    EXPECT_EQ(list[0].fs_type, DISK_FS_FAT);
    EXPECT_EQ(list[0].total_size, 8ull << 30);
    EXPECT_EQ(list[0].failed, 0);
    EXPECT_EQ(root.read_file("/mnt/exUDISK/a.gcode"), "G28\n") << "the stick's files are at the mount point";
    // The entry is marked mounted before its event is reported.
    ASSERT_TRUE(wait_until([this] { return !events.copy().empty(); }));
    EXPECT_EQ(events.copy(), (std::vector<std::pair<int, std::string>>{{DISK_EVENT_MOUNTED, "sda1"}}));
    // The whole disk's expected failure is no error of the stick.
    for (const std::string& message : log.messages("qm_disk"))
        EXPECT_EQ(message.rfind("Error:", 0), std::string::npos) << message;
}

TEST_F(Disks, AStickWithoutAPartitionTableMountsTheWholeDisk)
{
    SimDiskLayout disk = stick("sda", 0);
    disk.fs = "exfat";
    ASSERT_TRUE(sim_hotplug().plug_disk(disk));
    ASSERT_TRUE(wait_until(mounted));
    std::vector<disk_entry_t> list = entries();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].name, "sda");
    EXPECT_EQ(list[0].partition, 0);
    EXPECT_EQ(list[0].number, 0);
    EXPECT_EQ(list[0].fs_type, DISK_FS_EXFAT);
}

// A partition that refuses to mount is the stick's fault and logged as an
// error at each attempt; the whole disk's one try before it is not.
TEST_F(Disks, APartitionThatCannotBeMountedIsLoggedAsAnError)
{
    LogCapture log;
    SimDiskLayout disk = stick("sda");
    disk.mount = "fail";
    ASSERT_TRUE(sim_hotplug().plug_disk(disk));
    // The fifth failure is counted a moment before it is logged.
    const auto fifth_logged = [&log] {
        const std::vector<std::string> logged = log.messages("qm_disk");
        return std::count(logged.begin(), logged.end(), "Error:disk sda1 mount failed (5)\n") > 0;
    };
    ASSERT_TRUE(wait_until([&] { return entry_holds(1, 0, &disk_entry_t::failed, 5) && fifth_logged(); }));
    const std::vector<std::string> messages = log.messages("qm_disk");
    for (int attempt = 1; attempt <= 5; ++attempt)
        EXPECT_EQ(std::count(messages.begin(), messages.end(),
                             "Error:disk sda1 mount failed (" + std::to_string(attempt) + ")\n"),
                  1)
            << attempt;
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Error:disk sda mount failed (1)\n"), 0);
}

TEST_F(Disks, AReadOnlyMountFailsFiveTimesAndStaysRecorded)
{
    SimDiskLayout disk = stick("sda");
    disk.fs = "ntfs";
    // A mount that succeeds but is read-only counts as a failed attempt and is undone, so after
    // five of them neither a /proc/mounts line nor a mount point may remain.
    disk.mount = "ro";
    ASSERT_TRUE(sim_hotplug().plug_disk(disk));
    const std::string attempt = "mount.ntfs-3g /dev/sda1 /mnt/exUDISK";
    ASSERT_TRUE(wait_until([] { return entry_holds(1, 0, &disk_entry_t::failed, 5); }));
    EXPECT_EQ(recorded_count(attempt), 5u);

    EXPECT_FALSE(mounted());
    EXPECT_EQ(root.read_file("/proc/mounts").find("/dev/sda1"), std::string::npos) << "each read-only mount undone";
    EXPECT_FALSE(device_file_exists("/mnt/exUDISK")) << "no mount point left behind";
    // Passes go on (a good stick plugged now is mounted) without a sixth attempt.
    ASSERT_TRUE(sim_hotplug().plug_disk(stick("sdb")));
    // sda1 keeps slot 0 although it failed, so sdb1 is looked for at index 1 of two entries.
    ASSERT_TRUE(wait_until([] { return entry_holds(2, 1, &disk_entry_t::mounted, 1); }));
    EXPECT_EQ(recorded_count(attempt), 5u);
    EXPECT_EQ(entry_names(), (std::vector<std::string>{"sda1", "sdb1"}));
    EXPECT_EQ(entries()[0].failed, 5);
    EXPECT_FALSE(mounted()) << "the current device (number 0, the first recorded) is the failed one";
    ASSERT_TRUE(wait_until([this] { return !events.copy().empty(); }));
    EXPECT_EQ(events.copy(), (std::vector<std::pair<int, std::string>>{{DISK_EVENT_MOUNTED, "sdb1"}}));
}

TEST_F(Disks, ASecondDiskIsMountedOnceTheFirstIsPulled)
{
    LogCapture log;
    root.write_file("/sim/disks/sdb1/second.gcode", "G28\n");
    ASSERT_TRUE(sim_hotplug().plug_disk(stick("sda")));
    ASSERT_TRUE(wait_until(mounted));
    ASSERT_TRUE(sim_hotplug().plug_disk(stick("sdb")));
    // The events of sdb come while sda1 is mounted: nothing is recorded.
    auto dropped = [&] {
        // Plugging sdb brings two add events, one for the disk and one for sdb1, and each must be
        // turned down: hence 2.
        std::vector<std::string> messages = log.messages("qm_disk");
        return std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
                   return m.find("not recorded") != std::string::npos;
               }) == 2;
    };
    ASSERT_TRUE(wait_until(dropped));
    EXPECT_EQ(entry_names(), std::vector<std::string>{"sda1"});

    // sdb is not plugged again. Its events were dropped above, so the task itself has to take it
    // up once sda1 is gone.
    ASSERT_TRUE(sim_hotplug().pull_disk("sda"));
    ASSERT_TRUE(wait_until([&] { return entry_names() == std::vector<std::string>{"sdb1"} && mounted(); }));
    EXPECT_EQ(root.read_file("/mnt/exUDISK/second.gcode"), "G28\n");
    ASSERT_TRUE(wait_until([this] { return events.copy().size() >= 3; }));
    EXPECT_EQ(events.copy(), (std::vector<std::pair<int, std::string>>{{DISK_EVENT_MOUNTED, "sda1"},
                                                                       {DISK_EVENT_UNMOUNTED, "sda1"},
                                                                       {DISK_EVENT_MOUNTED, "sdb1"}}));
}

TEST_F(Disks, PullingTheMountedDiskUnmountsIt)
{
    ASSERT_TRUE(sim_hotplug().plug_disk(stick("sda")));
    ASSERT_TRUE(wait_until(mounted));
    ASSERT_TRUE(sim_hotplug().pull_disk("sda"));
    // The wait is for the empty list and not for mounted() to turn false: the path is withdrawn
    // when the unmount begins, so the checks below could otherwise run while the mount point still
    // exists.
    ASSERT_TRUE(wait_until([] { return entries().empty(); }));
    EXPECT_FALSE(mounted());
    EXPECT_EQ(root.read_file("/proc/mounts").find("/mnt/exUDISK"), std::string::npos);
    EXPECT_FALSE(device_file_exists("/mnt/exUDISK"));
    char path[64];
    EXPECT_EQ(qm_disk_get_current_path(DISK_KIND_USB, "a.gcode", path, sizeof path), -1);
}

// A pulled disk is no longer offered once its unmount begins: a copy asked
// for while the mount point goes (the unmount is a program run, which a busy
// machine makes slow) is refused as with no disk, never sent to a folder
// that is being removed.
TEST_F(Disks, APulledDiskIsNoLongerOfferedWhileItsMountPointGoes)
{
    // Wraps the player in use and looks at the offered path at the moment umount is run, before
    // the command is passed on. Polling from the test could miss that short window.
    struct WatchUnmounts : CommandPlayer {
        std::unique_ptr<CommandPlayer> inner;
        std::atomic<int> offered_during_unmount{0};
        bool play(const std::vector<std::string>& argv, std::string* output, int* status) override
        {
            char path[64];
            if (!argv.empty() && argv[0] == "umount" &&
                qm_disk_get_current_path(DISK_KIND_USB, "a.gcode", path, sizeof path) == 0)
                ++offered_during_unmount;
            return inner != nullptr && inner->play(argv, output, status);
        }
    };
    auto watch = std::make_unique<WatchUnmounts>();
    WatchUnmounts* seen = watch.get();
    // Setting null hands back the player in use, which becomes the inner one. No disk is plugged
    // yet, so no mount is due in the short time without a player.
    watch->inner = set_command_player(nullptr);
    set_command_player(std::move(watch));
    ASSERT_TRUE(sim_hotplug().plug_disk(stick("sda")));
    ASSERT_TRUE(wait_until(mounted));
    ASSERT_TRUE(sim_hotplug().pull_disk("sda"));
    ASSERT_TRUE(wait_until([] { return entries().empty(); }));
    EXPECT_EQ(seen->offered_during_unmount.load(), 0);
    // Puts the former player back. The watcher is released by this call, so the counter is read
    // before it and seen must not be used after it.
    set_command_player(std::move(seen->inner));
}

// Writing to a device's uevent file in sysfs makes the kernel send its event again, so a disk that
// was there before the listener can take the same route as one plugged later.
TEST_F(Disks, ADiskPresentAtStartIsOfferedAgainByItsUeventFile)
{
    // The services of this fixture started before the disk: restart them
    // with it present, as at power-on.
    qm_disk_unregister_callback(disk_observe, &events);
    ASSERT_TRUE(sim_hotplug().lay_out_disk(stick("sdc")));
    qm_disk_deinit();
    qm_disk_init();
    ASSERT_TRUE(wait_until(mounted));
    EXPECT_EQ(entry_names(), std::vector<std::string>{"sdc1"});
}

// size is what the call is told about the buffer, not its real length of 128, so a short buffer
// can be tried without a second array.
struct PathCase {
    const char* name;
    bool mount;
    int kind;
    const char* file;
    size_t size;
    int result;
    const char* path;
};

class DiskPaths : public Disks, public ::testing::WithParamInterface<PathCase> {};

TEST_P(DiskPaths, CurrentPath)
{
    const PathCase& c = GetParam();
    if (c.mount) {
        ASSERT_TRUE(sim_hotplug().plug_disk(stick("sda")));
        ASSERT_TRUE(wait_until(mounted));
    }
    // The old text shows whether a refused call clears the buffer: the failing cases expect an
    // empty string, not "stale".
    char buffer[128] = "stale";
    EXPECT_EQ(qm_disk_get_current_path(c.kind, c.file, buffer, c.size), c.result);
    EXPECT_STREQ(buffer, c.path);
}

// "/mnt/exUDISK" has 12 characters and needs 13 bytes with its terminator, so with a size of 12
// not even the mount point fits. A null file asks for the mount point itself.
INSTANTIATE_TEST_SUITE_P(
    Table, DiskPaths,
    ::testing::Values(PathCase{"file", true, DISK_KIND_USB, "a.gcode", 128, 0, "/mnt/exUDISK/a.gcode"},
                      PathCase{"mount_point", true, DISK_KIND_USB, nullptr, 128, 0, "/mnt/exUDISK"},
                      PathCase{"too_small", true, DISK_KIND_USB, "a.gcode", 12, -1, ""},
                      PathCase{"other_kind", true, 1, nullptr, 128, -1, ""},
                      PathCase{"no_disk", false, DISK_KIND_USB, "a.gcode", 128, -1, ""}),
    case_name<PathCase>);

// What only the kernel may say, and only about a disk name, reaches mount.
TEST_F(Disks, ForgedNamesAndForeignSendersChangeNothing)
{
    // Builds a kernel uevent message: a header of the form action@path, then KEY=value strings,
    // each ended by a zero byte. The plain literals are wrapped in std::string because the braced
    // list needs a single element type.
    auto datagram = [](const std::string& name) {
        std::string text;
        for (const std::string& s : {"add@/devices/x/block/" + name, std::string("ACTION=add"), "DEVNAME=" + name,
                                     std::string("DEVTYPE=disk")}) {
            text += s;
            text += '\0';
        }
        return text;
    };
    // Each name breaks the rule somewhere: shell characters, a space that would add an argument to
    // mount, no letter after sd, a path, upper case, or a letter after the digits.
    const std::vector<std::string> forged = {"sda;reboot", "sda1 /mnt/UDISK", "sd", "sda$(reboot)", "../sda",
                                             "sdA", "sda1a"};
    for (const std::string& name : forged)
        sim_hotplug().send(datagram(name));
    // A user process sends a well-formed name: not the kernel, so dropped.
    sim_hotplug().send(datagram("sdd"), 4321);
    // A real disk afterwards shows that the listener and the task went on.
    ASSERT_TRUE(sim_hotplug().plug_disk(stick("sda")));
    ASSERT_TRUE(wait_until(mounted));
    for (const std::string& line : command_runner_recorded()) {
        EXPECT_EQ(line.find("sdd"), std::string::npos) << line;
        EXPECT_EQ(line.find("reboot"), std::string::npos) << line;
        // A mount command ends with /mnt/exUDISK and no space, so "UDISK " would point to the
        // second path of the forged name.
        EXPECT_EQ(line.find("UDISK "), std::string::npos) << line;
    }
    EXPECT_EQ(entry_names(), std::vector<std::string>{"sda1"});
}

struct NameCase {
    const char* name;
    const char* text;
    bool valid;
};

class DiskNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(DiskNames, OnlySdLettersDigits)
{
    EXPECT_EQ(qm_disk_name_is_valid(GetParam().text), GetParam().valid);
}

// The rule is sd, at least one lower-case letter, then optional digits and nothing more: sdaa1
// passes, sd1 lacks a letter and sda1a goes on after its digit.
INSTANTIATE_TEST_SUITE_P(Table, DiskNames,
                         ::testing::Values(NameCase{"disk", "sda", true}, NameCase{"partition", "sdb12", true},
                                           NameCase{"many_letters", "sdaa1", true}, NameCase{"no_letter", "sd1", false},
                                           NameCase{"bare", "sd", false}, NameCase{"other_kind", "mmcblk0p1", false},
                                           NameCase{"upper", "sdA", false},
                                           NameCase{"letter_after_digit", "sda1a", false},
                                           NameCase{"semicolon", "sda;reboot", false},
                                           NameCase{"space", "sda 1", false}, NameCase{"slash", "sda/..", false},
                                           NameCase{"empty", "", false}),
                         case_name<NameCase>);

// The result is not a truth value: 0 means a whole disk, 1 a partition, and -1 a name that is
// unknown or whose sysfs entry is a plain file.
TEST(DiskKinds, WholeDiskOrPartitionFromTheSysfsLink)
{
    TempDeviceRoot root;
    ASSERT_TRUE(sim_hotplug().lay_out_disk(SimDiskLayout{}));
    EXPECT_EQ(qm_disk_entry_is_whole_disk("sda"), 0);
    EXPECT_EQ(qm_disk_entry_is_whole_disk("sda1"), 1);
    EXPECT_EQ(qm_disk_entry_is_whole_disk("sdz"), -1);
    root.write_file("/sys/class/block/sdy", "not a folder");
    EXPECT_EQ(qm_disk_entry_is_whole_disk("sdy"), -1);
}

} // namespace
