// The connectivity services the process entry starts: hot-plug events, USB
// devices, disks, network checks and Wi-Fi (their own headers), and Bluetooth.
#pragma once

#include "platform/qm_bt.h"
#include "platform/qm_disk.h"
#include "platform/qm_net.h"
#include "platform/qm_uevent.h"
#include "platform/qm_usb_device.h"
#include "platform/qm_wlan.h"
