// What the tools pages and the status bar take from screen modules and call
// table slots that are not in this tree yet, under the names those modules
// give them. Each goes once its module is here.
#pragma once

// Call table: temperatures and targets of the nozzle (the extruder's heater)
// and of the heated bed, read and written directly under the heater's lock;
// 0 without the heater.
void ui_api_get_nozzle_temp(double* out);
void ui_api_get_bed_temp(double* out);
void ui_api_get_nozzle_target(double* out);
void ui_api_get_bed_target(double* out);
