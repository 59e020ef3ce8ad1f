// The cloud client's entry points used by the printer host and the process entry.
#pragma once

void bx_app_init();
void bx_app_load_connect_info();
void bx_app_request_settings_report();

class Printer;
// Subscribes the cloud client to the printer host's events it reports on (a
// changed Z offset asks for a settings report).
void bx_app_watch_printer(Printer& printer);
