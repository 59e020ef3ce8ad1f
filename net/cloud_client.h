// The cloud client's entry points used by the printer host and the process entry.
#pragma once

void bx_app_init();
void bx_app_load_connect_info();
void bx_app_request_settings_report();
