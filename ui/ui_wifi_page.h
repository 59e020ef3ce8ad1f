// What the printer host asks of the interface's Wi-Fi page and core: join a
// network.
#pragma once

#include <string>

// Key-management codes of a Wi-Fi request.
constexpr int WIFI_KEY_NONE = 0;
constexpr int WIFI_KEY_WPA_PSK = 1;
constexpr int WIFI_KEY_WPA2_PSK = 2;
constexpr int WIFI_KEY_WPA_EAP = 3;
// The Wi-Fi page keeps at most this many characters of a name or pass phrase.
constexpr size_t WIFI_TEXT_MAX = 64;

// Hands a connect request to the Wi-Fi page (nothing when either text is
// null): the request is kept and the page's connect event queued; the page
// connects on the interface's thread. Called by M8821 and by the BLE
// provisioning service, from their own threads.
void ui_wifi_provision_connect(const char* ssid, const char* passphrase, int key_mgmt);
// The connect event of the Wi-Fi page's queue.
constexpr int UI_WIFI_EVENT_CONNECT = 5;
// Runs the page's queued events on the interface's thread (one pass of its
// periodic work): a connect event starts the kept request with the Wi-Fi
// manager. The number of events run.
int ui_wifi_page_update();

// What the page holds, for the operator channel and tests.
struct UiWifiRequest {
    int requests;
    std::string ssid;
    std::string passphrase;
    int key_mgmt;
};
UiWifiRequest ui_wifi_last_request();
