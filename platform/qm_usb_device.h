// The USB dongle tracker: loads the kernel driver modules of the supported
// USB Wi-Fi and Bluetooth dongles for dongles present at start-up and plugged
// in later, and unloads a module once the last device using it is gone.
// Every program (lsusb, lsmod, insmod, rmmod, usb_modeswitch) runs with its
// arguments through the command runner, never through a shell.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int QM_USB_DEVICE_MAX_MODULES = 4;
constexpr size_t QM_USB_DEVICE_NAME_SIZE = 32;

// A loaded module and the number of present devices that use it.
typedef struct qm_usb_module {
    char name[QM_USB_DEVICE_NAME_SIZE];
    uint8_t count;
} qm_usb_module_t;

// Stores the module directory (non-null, non-empty: fatal otherwise), scans
// the present devices, then registers the hot-plug observer.
void qm_usb_device_init(const char* module_directory);
// Unregisters the observer and forgets the tracked modules (tests).
void qm_usb_device_deinit(void);

// The start-up scan of the present devices (lsusb, lsmod).
void qm_usb_device_scan(void);
// The hot-plug observer; event is a qm_uevent_t*.
void qm_usb_device_uevent_callback(void* event, void* user);

// Tracks a module on for a device that uses it (the step the scan and the
// observer take for a table row): counted when tracked already, loaded with
// insmod from the module directory and tracked otherwise, unless the list
// is full.
void qm_usb_device_track_on(uint16_t vendor, uint16_t product, const char* module);

// Copies up to max tracked modules, in the order they were first loaded;
// returns how many there are.
int qm_usb_device_tracked(qm_usb_module_t* modules, int max);
