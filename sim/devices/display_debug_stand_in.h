// The display driver's debug command files under a simulated device root:
// "/sys/kernel/debug/dispdbg/command", "name", "param" and "start". A write
// shows in its file as the kernel shows it; writing "1" into "start" runs
// the command held: "setbl" on "lcd0" sets the panel's backlight to "param"
// (0 to 255). The level is kept in a file of the root, so the screenshot and
// the viewer, which run as programs of their own, show a dark panel black.
#pragma once

#include <cstddef>
#include <string>

// Creates the four files, empty, and a lit backlight (255).
bool sim_lay_out_display_debug();

// Handles a write when the file is one of the four: then true, with *result
// 0, or -1 and errno (EINVAL: a command that cannot run).
bool sim_display_debug_write(const std::string& device_file, const void* bytes, size_t length, int* result);

// The backlight level last set (255 when never set).
int sim_display_backlight();
