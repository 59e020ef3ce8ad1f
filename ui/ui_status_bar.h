// The status bar's temperatures and its temperature listeners: the part of
// the bar below the screens, so that the cloud client, which registers a
// listener and reads the four getters, needs no screen. The bar's widgets
// (screens/ui_status_bar_page.h) hand it the values read on each UI pass.
#pragma once

#include "platform/listener_slots.h"

#include <functional>

// Change kinds told to the listeners.
enum UiTempKind {
    UI_TEMP_BED = 0,
    UI_TEMP_NOZZLE = 1,
    UI_TEMP_BED_TARGET = 2,
    UI_TEMP_NOZZLE_TARGET = 3,
};

using UiTempListener = ListenerSlots<void(int)>::Listener;

// Stores the listener in the first free of 16 slots: 0, or -1 when all 16
// are taken. A listener that does not care for the kind may leave it out.
int ui_status_register_temp_callback(UiTempListener listener);
int ui_status_register_temp_callback(std::function<void()> listener);
// Empties the table and forgets the values last told (a host built again).
void ui_status_clear_temp_callbacks();
// Calls every registered listener in slot order with the kind; 0.
int ui_status_notify_temp_callbacks(int kind);

// The values the bar read last, truncated to whole degrees; 0.
int ui_status_get_bed_temp(int* out);
int ui_status_get_bed_target(int* out);
int ui_status_get_nozzle_temp(int* out);
int ui_status_get_nozzle_target(int* out);

// UI thread: takes the values just read (°C). The first of nozzle
// temperature, bed temperature, bed target and nozzle target, in that order,
// whose whole degrees moved by 2 or more from the value last told decides:
// all four become the values last told and the listeners hear its kind,
// which is returned. -1 when none moved that far (nobody is told and the bar
// keeps showing what it shows).
int ui_status_temps_update(double bed, double bed_target, double nozzle, double nozzle_target);
