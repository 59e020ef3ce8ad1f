// The connectivity services the process entry starts: hot-plug events, USB
// devices and disks (their own headers), network checks, Wi-Fi and Bluetooth.
#pragma once

#include "platform/qm_disk.h"
#include "platform/qm_uevent.h"
#include "platform/qm_usb_device.h"

#include <cstdint>

int qm_net_init(int wifi_enable, const char* resolv_path, int lan_miss_limit, int64_t lan_period_ms,
                int wan_miss_limit, int64_t wan_period_ms, const char* const* url_table, int url_count);
void qm_bt_init(int enable);
int qm_bt_enable(int on);
int qm_wlan_enable(int on);
