// Until the network and Bluetooth services exist, their start-up calls only log that
// the service is not available, and switching Wi-Fi or Bluetooth reports that
// there is no interface.
#include "platform/connectivity.h"

#include "platform/log.h"

int qm_net_init(int, const char*, int, int64_t, int, int64_t, const char* const*, int)
{
    LOG_INFO("platform", "network checks not available\n");
    return 0;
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

int qm_wlan_enable(int on)
{
    LOG_INFO("platform", "wlan enable %d: no interface\n", on);
    return -1;
}
