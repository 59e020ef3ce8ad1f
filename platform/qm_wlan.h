// The Wi-Fi manager: owns the station interface "wlan0", starts the WPA
// supplicant when the interface is added, switches Wi-Fi on and off, scans,
// connects and keeps up to 50 saved networks it reconnects to, tracks the
// link and its signal and tells observers of every change. One pool task
// takes the interface messages and runs a scan machine and a connection
// machine every 50 ms; the radio is the Wi-Fi manager library
// (platform/wifi_library.h).
#pragma once

#include "platform/qm_callback.h"
#include "platform/qm_wlan_types.h"

#include <cstddef>
#include <cstdint>

// Starts the module: the database, the observer list and the task. Fatal on failure.
int qm_wlan_init(int enable, uint64_t scan_interval_ms, uint64_t disconnect_timeout_ms);
// Stops the task and frees the module (tests start afresh with it).
void qm_wlan_deinit(void);

int qm_wlan_enable(int on);
int qm_wlan_connect(const char* ssid, const char* psk, int key_mgmt);
int qm_wlan_check_config(const char* ssid, const char* psk, int key_mgmt);
int qm_wlan_forget(void);
int qm_wlan_reset(void);
int qm_wlan_scan(void);
qm_wlan_state_t qm_wlan_get_state(void);
int qm_wlan_get_connection(qm_wlan_ap_t* record);
int qm_wlan_get_signal(void);
int qm_wlan_get_scan_results(qm_wlan_ap_t* records);
int qm_wlan_get_scan_count(void);
int qm_wlan_get_scan_list(qm_wlan_ap_t* records);
int qm_wlan_get_mac(char* buffer, size_t length);
// The library's live connection record (112 bytes).
int qm_wlan_get_connection_info(void* record);
int qm_wlan_register_callback(qm_callback_fn function, void* user);
void qm_wlan_unregister_callback(qm_callback_fn function, void* user);

// An interface came (add 1) or went (add 0): what the hot-plug observer
// posts to the task, with a blocking send.
int qm_wlan_interface_message(int add, const char* ifname);
