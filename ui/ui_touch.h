// The touch port: the panel on "/dev/input/event0", opened through the
// process's device access (tslib on the device).
#pragma once

#include "ui/lvgl/lv_indev.h"

// Sets tslib's environment. setenv may move the environment under a thread
// reading it (every device path reads PRINTER_ROOT), so the process entry
// calls this before it starts any thread.
void ui_touch_set_environment();
// Writes tslib's calibration and filter files and opens the panel: 0, or -1 (with the reason on standard error) when the panel
// cannot be opened; the device cannot be used then, and the process entry
// ends with a failure status.
int ui_touch_init();
// The pointer input's read callback: the last sample, clamped to the screen.
void ui_touch_read(lv_indev_drv_t* driver, lv_indev_data_t* data);
