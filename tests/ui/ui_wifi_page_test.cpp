// The Wi-Fi page's stand-in: a connect request handed over from another
// thread (M8821, the BLE provisioning service) waits in the page's queue
// until the interface's thread runs the page, which then connects through
// the Wi-Fi manager.
#include "ui/ui_wifi_page.h"

#include "tests/support/simulated_wifi.h"

namespace {

class WifiPage : public SimulatedWifi {};

} // namespace

TEST_F(WifiPage, ConnectsThroughTheManagerWhenTheInterfaceRunsIt)
{
    add_access_point("HomeNet", "aa:bb:cc:00:00:01", -60);
    start_manager(1);
    add_interface();
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_DISCONNECTED));

    int before = ui_wifi_last_request().requests;
    ui_wifi_provision_connect(nullptr, PASSPHRASE, WIFI_KEY_WPA2_PSK);
    ui_wifi_provision_connect("HomeNet", nullptr, WIFI_KEY_WPA2_PSK);
    EXPECT_EQ(ui_wifi_page_update(), 0);
    EXPECT_EQ(ui_wifi_last_request().requests, before);

    ui_wifi_provision_connect("HomeNet", PASSPHRASE, WIFI_KEY_WPA2_PSK);
    UiWifiRequest request = ui_wifi_last_request();
    EXPECT_EQ(request.requests, before + 1);
    EXPECT_EQ(request.ssid, "HomeNet");
    EXPECT_EQ(request.passphrase, PASSPHRASE);
    EXPECT_EQ(request.key_mgmt, WIFI_KEY_WPA2_PSK);
    EXPECT_EQ(qm_wlan_get_state(), QM_WLAN_STATE_DISCONNECTED);

    EXPECT_EQ(ui_wifi_page_update(), 1);
    ASSERT_TRUE(wait_state(QM_WLAN_STATE_CONNECTED));
    EXPECT_EQ(sim_network().connected_ssid(), "HomeNet");
    EXPECT_EQ(ui_wifi_page_update(), 0);
}

TEST_F(WifiPage, AFullQueueDropsFurtherRequests)
{
    // No manager: each request the page runs is refused, and logged so.
    for (uint32_t i = 0; i <= UI_WIFI_QUEUE_LENGTH; ++i)
        ui_wifi_provision_connect("HomeNet", PASSPHRASE, WIFI_KEY_WPA2_PSK);
    EXPECT_TRUE(logged("page queue full"));
    EXPECT_EQ(ui_wifi_page_update(), static_cast<int>(UI_WIFI_QUEUE_LENGTH));
    EXPECT_EQ(count_logged("refused"), static_cast<int>(UI_WIFI_QUEUE_LENGTH));
}
