// What the printer host asks of the interface's Wi-Fi page and core: join a
// network.
#pragma once

#include <cstddef>
#include <cstdint>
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
// The events of the Wi-Fi page's queue: not connected, connected, a connect
// attempt failed, a scan found networks, a scan found nothing, connect to the
// provisioned network.
constexpr int UI_WIFI_EVENT_DISCONNECTED = 0;
constexpr int UI_WIFI_EVENT_CONNECTED = 1;
constexpr int UI_WIFI_EVENT_FAILED = 2;
constexpr int UI_WIFI_EVENT_SCAN_DONE = 3;
constexpr int UI_WIFI_EVENT_SCAN_EMPTY = 4;
constexpr int UI_WIFI_EVENT_CONNECT = 5;
constexpr uint32_t UI_WIFI_QUEUE_LENGTH = 32;
// Any thread: queues an event of the page; false when the queue is full.
bool ui_wifi_page_push(int event);
// Runs the page's queued events on the interface's thread (one pass of its
// periodic work) through the page's handler; without a page a connect event
// starts the provisioned request with the Wi-Fi manager. The number of
// events run.
int ui_wifi_page_update();
typedef void (*UiWifiEventHandler)(int event);
void ui_wifi_set_page_handler(UiWifiEventHandler handler);

// The provisioned network (64 characters and a terminator each), written by
// ui_wifi_provision_connect under the page's lock.
extern char ui_wifi_provision_ssid[WIFI_TEXT_MAX + 1];
extern char ui_wifi_provision_psk[WIFI_TEXT_MAX + 1];
extern int ui_wifi_provision_key_mgmt;
struct UiWifiProvision {
    char ssid[WIFI_TEXT_MAX + 1];
    char psk[WIFI_TEXT_MAX + 1];
    int key_mgmt;
};
// UI thread: copies the provisioned network out and wipes the kept key; the
// caller wipes its copy once the Wi-Fi manager took it.
void ui_wifi_take_provision(UiWifiProvision* out);
// Overwrites a buffer that held a key, in a way the compiler keeps.
void ui_wifi_wipe(void* buffer, size_t length);

// What the page holds, for the operator channel and tests: the count of
// requests handed over and the last one (its key empty once taken).
struct UiWifiRequest {
    int requests;
    std::string ssid;
    std::string passphrase;
    int key_mgmt;
};
UiWifiRequest ui_wifi_last_request();
