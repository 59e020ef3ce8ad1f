// The hot-plug services running on the simulated kernel of the current
// (temporary) device root: a pool of their own, the listener, and the disk
// module when asked. Construct after the root; everything is stopped and
// freed on destruction, so the next test starts afresh.
#pragma once

#include "platform/qm_disk.h"
#include "platform/qm_tpool.h"
#include "platform/qm_uevent.h"
#include "platform/qm_usb_device.h"
#include "sim/devices/sim_hotplug.h"
#include "tests/support/wait_until.h"

class HotplugServices {
public:
    enum Disks { without_disks, with_disks };
    explicit HotplugServices(Disks disks = with_disks)
    {
        qm_tpool_init(4);
        qm_uevent_init();
        if (disks == with_disks)
            qm_disk_init();
    }
    ~HotplugServices()
    {
        qm_usb_device_deinit();
        qm_disk_deinit();
        qm_uevent_deinit();
        qm_tpool_deinit();
    }
    HotplugServices(const HotplugServices&) = delete;
    HotplugServices& operator=(const HotplugServices&) = delete;
};

// A USB stick (sda with its partition sda1, FAT) plugged in and mounted at
// "/mnt/exUDISK" by the disk module, as the device has it.
class MountedUsbDisk {
public:
    MountedUsbDisk() : services_(HotplugServices::with_disks)
    {
        mounted_ = sim_hotplug().plug_disk(SimDiskLayout{}) &&
                   wait_until([] { return qm_disk_is_current_mounted(DISK_KIND_USB) == 1; });
    }
    bool mounted() const { return mounted_; }

private:
    HotplugServices services_;
    bool mounted_ = false;
};
