// The connectivity services the process entry starts: hot-plug events, USB
// devices, disks, network checks, Wi-Fi and Bluetooth.
#pragma once

#include "platform/qm_net.h"
#include "platform/qm_wlan.h"

#include <cstdint>

void qm_uevent_init();
void qm_usb_device_init(const char* module_directory);
void qm_disk_init();
void qm_bt_init(int enable);
int qm_bt_enable(int on);
