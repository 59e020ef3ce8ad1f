// The records of the Wi-Fi manager that other modules, the screens and the
// operator channel exchange with it: a saved network, a scan result, the
// module state and the observer events.
#pragma once

#include <cstdint>

constexpr int WLAN_SSID_MAX = 64;      // characters of a network name
constexpr int WLAN_PSK_MIN = 8;        // characters of a pass phrase
constexpr int WLAN_PSK_MAX = 63;
constexpr int WLAN_SCAN_MAX = 64;      // scan results kept, display records written
constexpr int WLAN_ENTRY_FILE_MAX_NUM = 50;
#define WLAN_ENTRY_FILE_PATH "/user/wlan_entry"

// One saved network, byte for byte the record of the database file and the
// data of the connect event: no padding, key_mgmt unaligned at offset 129.
#pragma pack(push, 1)
typedef struct wlan_connection_entry {
    char ssid[65];
    char psk[64];
    int32_t key_mgmt;  // 0 open, 1 WPA-PSK, 2 WPA2-PSK
} wlan_connection_entry_t;
#pragma pack(pop)
static_assert(sizeof(wlan_connection_entry_t) == 133, "the saved-network record is 133 bytes");

// One scan result; also the current connection.
typedef struct qm_wlan_ap {
    char ssid[65];
    char bssid[18];
    uint32_t frequency;  // MHz
    uint8_t signal;      // percent
    int32_t key_mgmt;    // 0 open or unknown, 1 WPA-PSK, 2 WPA2-PSK, 3 WPA-EAP
} qm_wlan_ap_t;

typedef int32_t qm_wlan_state_t;
enum {
    QM_WLAN_STATE_NONE = 0,
    QM_WLAN_STATE_DISABLED = 1,
    QM_WLAN_STATE_CONNECTED = 2,
    QM_WLAN_STATE_CONNECTING = 3,
    QM_WLAN_STATE_PENDING = 4,
    QM_WLAN_STATE_DISCONNECTED = 5,
    QM_WLAN_STATE_DHCP = 6,
    QM_WLAN_STATE_UNKNOWN = 7,
};

enum {
    QM_WLAN_EVENT_STATE_CHANGED = 0,
    QM_WLAN_EVENT_CONNECTED = 1,
    QM_WLAN_EVENT_DISCONNECTED = 2,
    QM_WLAN_EVENT_SCAN_DONE = 3,
    QM_WLAN_EVENT_SCAN_EMPTY = 4,
    // One event per class of connect failure.
    QM_WLAN_EVENT_CONNECT_FAILED_AUTH = 8,      // reasons 42, 43
    QM_WLAN_EVENT_CONNECT_FAILED_NETWORK = 9,   // reasons 39, 44, 45, 47
    QM_WLAN_EVENT_CONNECT_FAILED_TIMEOUT = 10,  // reasons 41, 46
};

typedef struct qm_wlan_event {
    int32_t id;
    char ifname[16];
} qm_wlan_event_t;
