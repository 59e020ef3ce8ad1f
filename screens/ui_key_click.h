// The key click every handler that acts on a click sounds first.
#pragma once

#include "ui/lvgl/lvgl.h"

#include <cstdint>

// The key-sound byte of the settings record (ui_settings); 0 until the
// settings are imported.
extern uint8_t& ui_key_sound_enabled;
// The key click, first thing of a handler that acts on a click.
void ui_key_beep(lv_event_t* event);
