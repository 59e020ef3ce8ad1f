// Until the cloud client exists the printer runs offline: start-up and
// requests only log.
#include "net/cloud_client.h"

#include "host/log.h"

void bx_app_init()
{
    LOG_INFO("bx_app", "cloud client not available; running offline\n");
}

void bx_app_load_connect_info() {}

void bx_app_request_settings_report() {}
