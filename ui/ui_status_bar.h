// The status bar's temperatures: the last whole-degree values it read, and
// its temperature listeners (16 slots), called when a value moved by 2 °C or
// more since the values they were last told. Until the screens exist the UI
// loop feeds it (ui_status_bar_update) from the heaters.
#pragma once

#include "platform/listener_slots.h"

using UiTempListener = ListenerSlots<void()>::Listener;

// 0, or -1 when all 16 slots are taken.
int ui_status_register_temp_callback(UiTempListener listener);
void ui_status_clear_temp_callbacks();

void ui_status_get_bed_temp(int* out);
void ui_status_get_bed_target(int* out);
void ui_status_get_nozzle_temp(int* out);
void ui_status_get_nozzle_target(int* out);

// UI thread: takes the heaters' current values (°C); calls the listeners
// when any of the four moved by 2 or more since the last call that did.
void ui_status_bar_update(double bed, double bed_target, double nozzle, double nozzle_target);
