// What every page may use of the interface: fonts, the key click, the wait
// spinner, screen roots and the named screens, and the core events. It
// includes no page.
#pragma once

#include "screens/ui_core_events.h"
#include "screens/ui_fonts.h"
#include "screens/ui_key_click.h"
#include "screens/ui_screen_registry.h"
#include "screens/ui_wait_spinner.h"
#include "ui/lvgl/lvgl.h"
#include "ui/lvgl/font/lv_freetype.h"
#include "ui/ui_screen_queue.h"

#include <cstdint>
