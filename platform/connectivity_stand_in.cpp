// Until the Bluetooth service exists, its start-up call only logs that the
// service is not available, and switching Bluetooth reports that there is no
// interface.
#include "platform/connectivity.h"

#include "platform/log.h"

void qm_bt_init(int)
{
    LOG_INFO("platform", "bluetooth not available\n");
}

int qm_bt_enable(int on)
{
    LOG_INFO("platform", "bt_enbale %d: no interface\n", on);
    return -1;
}
