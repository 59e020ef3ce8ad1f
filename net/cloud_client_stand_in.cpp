// Until the cloud client exists the printer runs offline: start-up and
// requests only log, and the start-up starts the camera scan as the cloud
// client's does.
#include "net/cloud_client.h"

#include "host/gcode_move.h"
#include "host/module_numbers.h"
#include "host/printer.h"
#include "platform/log.h"
#include "platform/qm_camera.h"

void bx_app_init()
{
    LOG_INFO("bx_app", "cloud client not available; running offline\n");
    qm_camera_init();
}

void bx_app_load_connect_info() {}

void bx_app_request_settings_report() {}

void bx_app_watch_printer(Printer& printer)
{
    printer.on_event(event_key(Z_OFFSET_CHANGED_EVENT, MODULE_CLOUD_CLIENT), [] { bx_app_request_settings_report(); });
}
