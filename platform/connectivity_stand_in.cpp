// Until the other connectivity services exist, their start-up calls only log
// that the service is not available, and switching Bluetooth reports that
// there is no interface.
#include "platform/connectivity.h"

#include "platform/log.h"

void qm_uevent_init()
{
    LOG_INFO("platform", "hot-plug events not available\n");
}

void qm_usb_device_init(const char* module_directory)
{
    LOG_INFO("platform", "usb devices not tracked (%s)\n", module_directory);
}

void qm_disk_init()
{
    LOG_INFO("platform", "disk service not available\n");
}

void qm_bt_init(int)
{
    LOG_INFO("platform", "bluetooth not available\n");
}

int qm_bt_enable(int on)
{
    LOG_INFO("platform", "bt_enbale %d: no interface\n", on);
    return -1;
}
