// USB sticks plugged in and pulled out of the running printer through the
// operator channel: the disk module mounts and unmounts them, the file
// explorer lists what is mounted, and the copies from the disk refuse once
// it is gone.
#include "tests/app/print_machine_fixture.h"

#include "platform/command_runner.h"
#include "platform/device_path.h"

#include <algorithm>

namespace {

struct UsbDiskProcessTest : PrintMachineFixture<::testing::Test> {
    void SetUp() override { start_machine(); }

    bool mounted() { return root.read_file("/proc/mounts").find("/mnt/exUDISK") != std::string::npos; }
    static std::string usb_list() { return operator_request("files list usb"); }
};

// A stick's files go with it when it is pulled, which takes a while on a
// loaded machine: the answer is awaited for longer than a plain request's.
constexpr int DISK_ANSWER_MS = 30000;

TEST_F(UsbDiskProcessTest, PluggedStickIsListedPulledOneIsGoneAndNothingIsCopiedFromIt)
{
    // The stick of the print machine, present at power-on.
    EXPECT_NE(usb_list().find(SIM_PRINT_FILE_NAME), std::string::npos);
    ASSERT_EQ(operator_request("pull disk sda", DISK_ANSWER_MS), "ok");
    ASSERT_TRUE(wait_until([&] { return !mounted(); }, 30, 20));
    EXPECT_EQ(usb_list().find(SIM_PRINT_FILE_NAME), std::string::npos);

    // A second stick holding a G-code file and a printer configuration.
    root.write_file("/sim/disks/sdb1/cube.gcode", "G28\nG1 X10\n");
    root.write_file("/sim/disks/sdb1/printer_pelk.cfg", "[printer]\nmax_velocity: 1\n");
    ASSERT_EQ(operator_request("plug disk sdb fs=exfat", DISK_ANSWER_MS), "ok");
    ASSERT_TRUE(wait_until([&] { return usb_list().find("cube.gcode") != std::string::npos; }, 30, 20));
    // The simulated kernel lists the mount just after the stick's files
    // appear: on a loaded machine the list can come first.
    EXPECT_TRUE(wait_until(
        [&] { return root.read_file("/proc/mounts").find("/dev/sdb1 /mnt/exUDISK exfat rw") != std::string::npos; },
        30, 20))
        << root.read_file("/proc/mounts");

    ASSERT_EQ(operator_request("pull disk sdb", DISK_ANSWER_MS), "ok");
    ASSERT_TRUE(wait_until([&] { return !mounted(); }, 30, 20));
    EXPECT_EQ(usb_list().find("cube.gcode"), std::string::npos);
    std::vector<std::string> recorded = command_runner_recorded();
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), "umount -f -l /mnt/exUDISK") > 0, true);
    // The mount point is removed just after the unmount.
    EXPECT_TRUE(wait_until([] { return !device_file_exists("/mnt/exUDISK"); }, 30, 20))
        << "the mount point goes with the disk";

    const std::string configuration = root.read_file("/user/printer_pelk.cfg");
    const std::string protected_configuration = root.read_file("/user/unmodifiable_pelk.cfg");
    std::vector<std::string> answer = run("M8803");
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back(), "error");
    EXPECT_NE(std::find(answer.begin(), answer.end(), "!! command 'M8803' failed: no USB disk mounted"), answer.end())
        << ::testing::PrintToString(answer);
    EXPECT_EQ(root.read_file("/user/printer_pelk.cfg"), configuration);
    EXPECT_EQ(root.read_file("/user/unmodifiable_pelk.cfg"), protected_configuration);
    EXPECT_FALSE(device_file_exists("/mnt/exUDISK"));

    // Unknown sticks and bad requests are refused by the simulated machine.
    EXPECT_EQ(operator_request("pull disk sdx").rfind("error", 0), 0u);
    EXPECT_EQ(operator_request("plug disk sd;x").rfind("error", 0), 0u);
}

} // namespace
