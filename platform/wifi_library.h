// The Wi-Fi manager library the Wi-Fi module drives, as a small interface of
// our own with the calls the module makes: switching the manager on (with the
// event callback, answered by the operations table) and off, the table's
// entries, the supplicant's network list, the DHCP client and the process
// check. The calls reach the library through the device seam
// (DeviceIo::wifi_library); without one (no radio) the manager cannot be
// switched on.
#pragma once

#include <cstdint>

// What the library reports on its own thread.
typedef struct wmg_event {
    int32_t event;   // 1 connected, 2 connecting, 3 pending, 4 disconnected, 5 associated, 6 unknown
    int32_t reason;  // of a disconnect
} wmg_event_t;
typedef void (*wifi_event_callback_t)(wmg_event_t* event);

// The live connection information (112 bytes, zeroed by the caller).
constexpr int WIFI_CONNECTION_INFO_SIZE = 112;
constexpr int WIFI_CONNECTION_INFO_FREQUENCY = 96;
constexpr int WIFI_CONNECTION_INFO_RSSI = 100;
constexpr int WIFI_CONNECTION_INFO_SPEED = 104;
// Where the screens read the interface's address text (the simulated
// library fills it; the module does not read it).
constexpr int WIFI_CONNECTION_INFO_ADDRESS = 64;

// The operations table; the module uses the entries by position.
typedef struct aw_wifi_interface {
    void* reserved0;
    void* reserved1;
    void* reserved2;
    int (*get_connection_info)(void* record);                                      // 3
    int (*get_scan_results)(char* buffer, int* length);                            // 4
    void* reserved5;
    int (*connect_ap)(const char* ssid, int key_mgmt, const char* psk, int flags);  // 6
    int (*connect_ap_auto)(int flags);                                              // 7
    void* reserved8;
    int (*add_network)(const char* ssid, int key_mgmt, const char* psk, int flags); // 9
    void* reserved10;
    void* reserved11;
    int (*disconnect_ap)(void);                                                     // 12
} aw_wifi_interface_t;

// Switches the manager on: its table, or null when it cannot.
const aw_wifi_interface_t* aw_wifi_on(wifi_event_callback_t callback, int flags);
void aw_wifi_off(const aw_wifi_interface_t* table);
void wmg_set_debug_level(int level);
// The text of a disconnect reason, for the log.
const char* wmg_event_txt(int reason);
int wpa_conf_remove_all_networks(void);
int wpa_conf_enable_all_networks(void);
int start_udhcpc(void);
// -1 when no process of that name runs.
int get_process_state(const char* name, int length);

// The library behind the calls above, given by the device seam.
class WifiLibrary {
public:
    virtual ~WifiLibrary() = default;
    // Starts delivering events to the callback on the library's own thread.
    virtual bool on(wifi_event_callback_t callback) = 0;
    // Stops the events; no callback runs after it returns.
    virtual void off() = 0;
    virtual int connection_info(unsigned char* record) = 0;
    virtual int scan_results(char* buffer, int* length) = 0;
    virtual int connect(const char* ssid, int key_mgmt, const char* psk) = 0;
    virtual int connect_auto() = 0;
    virtual int add_network(const char* ssid, int key_mgmt, const char* psk) = 0;
    virtual int disconnect() = 0;
    virtual int remove_all_networks() = 0;
    virtual int enable_all_networks() = 0;
    virtual int start_dhcp() = 0;
    // -1 when no process of that name runs, else 0.
    virtual int process_state(const char* name) = 0;
};
