// The simulated Bluetooth adapter: its rfkill device's events and sysfs
// layout, the daemon tool's answer and the daemon's process check, as the
// Bluetooth manager sees them through the device seam and the command runner.
#include "sim/devices/sim_bluetooth.h"

#include "platform/bt_library.h"
#include "platform/command_runner.h"
#include "platform/device_io.h"
#include "tests/support/temp_root.h"
#include "tests/support/uevent_strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The strings of every datagram waiting on the listener's socket.
std::vector<std::string> drain(int fd)
{
    std::vector<std::string> strings;
    char buffer[4096];
    UeventSender sender{};
    ssize_t n;
    while ((n = device_io().uevent_receive(fd, buffer, sizeof buffer, &sender)) > 0) {
        std::vector<std::string> datagram = uevent_strings(buffer, n);
        strings.insert(strings.end(), datagram.begin(), datagram.end());
    }
    return strings;
}

class SimBluetoothTest : public ::testing::Test {
protected:
    TempDeviceRoot root;
    int listener = device_io().uevent_open();
    SimBluetoothTest() { sim_bluetooth().reset(); }
    ~SimBluetoothTest() override
    {
        device_io().close(listener);
        sim_bluetooth().reset();
    }

    std::string hciconfig()
    {
        std::string output;
        EXPECT_EQ(command_runner_run({"hciconfig"}, &output, 4096), 0);
        return output;
    }
};

} // namespace

TEST_F(SimBluetoothTest, TheAdapterComesAndGoesAsItsRfkillDevice)
{
    ASSERT_GE(listener, 0);
    EXPECT_EQ(hciconfig(), "");
    ASSERT_TRUE(sim_bluetooth().plug_adapter("hci0"));
    EXPECT_FALSE(sim_bluetooth().plug_adapter("hci0"));
    std::vector<std::string> added = drain(listener);
    EXPECT_TRUE(has_string(added, "ACTION=add"));
    EXPECT_TRUE(has_string(added, "RFKILL_NAME=hci0"));
    EXPECT_TRUE(has_string(added, "RFKILL_TYPE=bluetooth"));
    EXPECT_TRUE(device_io().is_directory("/sys/class/bluetooth/hci0/rfkill0"));
    EXPECT_NE(hciconfig().find("\tBD Address: AA:BB:CC:DD:EE:FF "), std::string::npos);
    sim_bluetooth().set_address("");
    EXPECT_EQ(hciconfig().find("BD Address"), std::string::npos);

    ASSERT_TRUE(sim_bluetooth().pull_adapter("hci0"));
    EXPECT_FALSE(sim_bluetooth().pull_adapter("hci0"));
    std::vector<std::string> removed = drain(listener);
    EXPECT_TRUE(has_string(removed, "ACTION=remove"));
    EXPECT_TRUE(has_string(removed, "RFKILL_NAME=hci0"));
    EXPECT_FALSE(device_io().is_directory("/sys/class/bluetooth/hci0"));
    EXPECT_EQ(hciconfig(), "");
}

TEST_F(SimBluetoothTest, TheDaemonRunsFromItsStartUntilItIsKilled)
{
    EXPECT_EQ(bt_process_state("bluetoothd"), -1);
    ASSERT_EQ(command_runner_run({"bluetoothd"}), 0);
    EXPECT_EQ(bt_process_state("bluetoothd"), 0);
    EXPECT_EQ(bt_process_state("bluetooth"), -1);
    ASSERT_EQ(command_runner_run({"killall", "bluetoothd"}), 0);
    EXPECT_EQ(bt_process_state("bluetoothd"), -1);
}
