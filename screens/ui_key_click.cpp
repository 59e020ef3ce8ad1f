/*
 * Sounds the key click: ui_key_beep requests a beep only while the settings record's sound byte is
 * nonzero.
 */
#include "screens/ui_key_click.h"

#include "platform/buzzer.h"
#include "screens/ui_settings.h"

// This is a reference, so a change to the settings record takes effect at the next click.
uint8_t& ui_key_sound_enabled = ui_settings.ui_key_sound_enabled;

void ui_key_beep(lv_event_t* /*event*/)
{
    if (ui_key_sound_enabled != 0)
        buzzer_request(0, 10);
}
