// The connectivity services the process entry starts: hot-plug events, USB
// devices, disks, network checks, Wi-Fi and Bluetooth.
#pragma once

#include <cstdint>

void qm_uevent_init();
void qm_usb_device_init(const char* module_directory);
void qm_disk_init();
int qm_net_init(int wifi_enable, const char* resolv_path, int lan_miss_limit, int64_t lan_period_ms,
                int wan_miss_limit, int64_t wan_period_ms, const char* const* url_table, int url_count);
void qm_bt_init(int enable);
int qm_bt_enable(int on);
int qm_wlan_enable(int on);
