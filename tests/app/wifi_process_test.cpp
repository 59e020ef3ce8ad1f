// Joining a network as the screen does it, through the operator channel of
// the whole printer program, against the simulated radio and network of its
// device root: the interface appears, M8821 hands the network to the Wi-Fi
// page and the manager, and the network checks find the LAN and the
// (loopback) internet.
#include "sim/operator/operator_channel.h"
#include "tests/app/device_root_process_fixture.h"
#include "tests/support/wait_for_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct WifiProcessTest : DeviceRootProcessTest {};

TEST_F(WifiProcessTest, M8821JoinsAScriptedNetworkAndTheChecksFindLanAndWan)
{
    auto printer = std::make_unique<SimProcess>(PRINTER_EXECUTABLE, std::vector<std::string>{}, "586 fdm start");
    ASSERT_TRUE(printer->ready()) << printer->output();
    ASSERT_TRUE(wait_for("status", "mcu=ready", 120)) << printer->output();
    EXPECT_EQ(operator_request("wifi status"), "state=0 ssid= signal=0 lan=0 wan=0");

    EXPECT_EQ(operator_request("wifi ap homenet aa:bb:cc:00:00:01 2437 -55 [WPA2-PSK-CCMP][ESS] lower.pass49"), "ok");
    EXPECT_EQ(operator_request("wifi ap cafe aa:bb:cc:00:00:02 5180 -80 - "), "ok");
    EXPECT_EQ(operator_request("wifi gateway 192.168.4.1 on"), "ok");
    // "wlan0" appears as the hot-plug listener reports it; the factory
    // settings have Wi-Fi on.
    EXPECT_EQ(operator_request("wifi interface add"), "ok");
    ASSERT_TRUE(wait_for("wifi status", "state=5"));

    EXPECT_EQ(operator_request("gcode M8821 homenet lower.pass49"), "ok");
    ASSERT_TRUE(wait_for("wifi status", "state=2 ssid=homenet signal=100")) << operator_request("wifi status");
    ASSERT_TRUE(wait_for("wifi status", "lan=1 wan=1")) << operator_request("wifi status");
    EXPECT_EQ(operator_request("wifi list"), "count=2 networks=homenet,100,2|cafe,44,0");

    // The link lost for good: both checks clear at the state change.
    EXPECT_EQ(operator_request("wifi enable off"), "ok");
    ASSERT_TRUE(wait_for("wifi status", "state=1 ssid= signal=0 lan=0 wan=0"));

    // The Wi-Fi manager logs the join from its own task, after the state the
    // status showed: wait for it before the stop, which ends the log.
    EXPECT_TRUE(wait_for_file_text(root, PRINTER_LOG, "wlan connected bssid aa:bb:cc:00:00:01 ssid homenet"));
    printer->stop();
    const std::string log = root.read_file("/mnt/UDISK/log");
    EXPECT_EQ(log.find("lower.pass49"), std::string::npos);
    EXPECT_EQ(root.read_file("/tmp/resolv.conf"), "nameserver 8.8.8.8 \nnameserver 114.114.114.114 \n");
}

}  // namespace
