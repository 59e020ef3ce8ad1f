// The touch port: the panel read through tslib on "/dev/input/event0" (on the
// device), or the scripted stand-in panel under a simulated device root.
#pragma once

#include "ui/ui_library.h"

// Writes tslib's calibration and filter files, sets its environment and opens
// the panel; ends the process (status 0) when the panel cannot be set up.
void ui_touch_init();
// The pointer input's read callback: the last sample, clamped to the screen.
void ui_touch_read(UiInputDriver* driver, UiInputData* data);
