// A phone hands the whole printer program its Wi-Fi over Bluetooth LE,
// through the operator channel, against the simulated adapter, phone, radio
// and network of its device root: the phone asks for the config id and the
// networks in range, then configures a scripted network; the printer joins
// it through the Wi-Fi page and the Wi-Fi manager, and the phone hears of it.
#include "sim/operator/operator_channel.h"
#include "tests/app/device_root_process_fixture.h"
#include "tests/support/wait_for_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

constexpr const char* BLE_PASSWORD = "ble.pass-50x";

struct BleProvisioningProcessTest : DeviceRootProcessTest {};

TEST_F(BleProvisioningProcessTest, APhoneConfiguresAScriptedNetworkAndHearsThePrinterJoinedIt)
{
    auto printer = std::make_unique<SimProcess>(PRINTER_EXECUTABLE, std::vector<std::string>{}, "586 fdm start");
    ASSERT_TRUE(printer->ready()) << printer->output();
    ASSERT_TRUE(wait_for("status", "mcu=ready", 120)) << printer->output();

    EXPECT_EQ(operator_request("wifi ap homenet aa:bb:cc:00:00:01 2437 -55 [WPA2-PSK-CCMP][ESS] " +
                               std::string(BLE_PASSWORD)),
              "ok");
    EXPECT_EQ(operator_request("wifi ap cafe aa:bb:cc:00:00:02 5180 -80 - "), "ok");
    EXPECT_EQ(operator_request("wifi gateway 192.168.4.1 on"), "ok");
    EXPECT_EQ(operator_request("wifi interface add"), "ok");
    ASSERT_TRUE(wait_for("wifi list", "count=2"));

    // No adapter yet: nothing to switch on.
    EXPECT_EQ(operator_request("bluetooth status"), "state=0 name= advertising=0 advertised= phone=");
    EXPECT_EQ(operator_request("bluetooth enable on"), "error refused in this state");
    EXPECT_EQ(operator_request("bluetooth phone connect 11:22:33:44:55:66").rfind("error", 0), 0u);
    EXPECT_EQ(operator_request("bluetooth adapter plug"), "ok");
    ASSERT_TRUE(wait_for("bluetooth status", "state=1 name=BX-AABBCCDDEEFF"));
    EXPECT_EQ(operator_request("bluetooth enable on"), "ok");
    ASSERT_TRUE(wait_for("bluetooth status", "state=2 name=BX-AABBCCDDEEFF advertising=1 advertised=BX-AABBCCDDEEFF"));

    EXPECT_EQ(operator_request("bluetooth phone connect 11:22:33:44:55:66"), "ok");
    ASSERT_TRUE(wait_for("bluetooth status", "state=4")) << operator_request("bluetooth status");
    std::string answer = operator_request("bluetooth phone getConfigId");
    EXPECT_NE(answer.find("\"action\":\"getConfigId\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"config_id\":\""), std::string::npos) << answer;
    answer = operator_request("bluetooth phone getList");
    EXPECT_NE(answer.find("{\"ssid\":\"homenet\",\"bssid\":\"aa:bb:cc:00:00:01\",\"signalStrength\":100,"
                          "\"frequency\":2437,\"authMode\":\"WPA2PSK\"},{\"ssid\":\"cafe\""),
              std::string::npos)
        << answer;
    answer = operator_request("bluetooth phone config homenet " + std::string(BLE_PASSWORD) + " WPA2PSK");
    EXPECT_NE(answer.find("\"action\":\"config\""), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"code\":200"), std::string::npos) << answer;

    // Joined through the Wi-Fi manager; the phone, still there, hears it.
    ASSERT_TRUE(wait_for("wifi status", "state=2 ssid=homenet")) << operator_request("wifi status");
    ASSERT_TRUE(wait_for("bluetooth phone received", "\"action\":\"sucReport\""))
        << operator_request("bluetooth phone received");
    EXPECT_NE(operator_request("bluetooth status").find("state=4"), std::string::npos);
    // Once it left, provisioning ends.
    EXPECT_EQ(operator_request("bluetooth phone disconnect"), "ok");
    ASSERT_TRUE(wait_for("bluetooth status", "state=1")) << operator_request("bluetooth status");

    // The Wi-Fi manager logs the join from its own task, after the state the
    // status showed: wait for it before the stop, which ends the log.
    EXPECT_TRUE(wait_for_file_text(root, PRINTER_LOG, "gatt server connected to device: 11:22:33:44:55:66."));
    EXPECT_TRUE(wait_for_file_text(root, PRINTER_LOG, "wlan connected bssid aa:bb:cc:00:00:01 ssid homenet"));
    printer->stop();
    const std::string log = root.read_file("/mnt/UDISK/log");
    EXPECT_EQ(log.find(BLE_PASSWORD), std::string::npos);
    const std::string commands = root.read_file("/var/log/recorded-commands.log");
    EXPECT_NE(commands.find("bluetoothd"), std::string::npos);
    EXPECT_EQ(commands.find(BLE_PASSWORD), std::string::npos);
    EXPECT_EQ(printer->output().find(BLE_PASSWORD), std::string::npos);
}

}  // namespace
