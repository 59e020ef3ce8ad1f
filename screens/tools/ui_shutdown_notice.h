// The printer's shutdown on the screen. Once the host has stopped (an MCU
// that shut down or fell silent, an emergency stop, a printer started on an
// MCU that was shut down already), the shutdown's fault box says why in the
// host's own words, and its one button restarts the device. A heater fault
// shows its own box (the preheat page's) and none is added here.
#pragma once

// UI thread, on every pass: posts the box once, the first time it finds the
// printer shut down.
void ui_shutdown_notice_update();
// Whether the box was posted (tests; the state is the process's).
bool ui_shutdown_notice_shown();
// Forgets the box (tests, after a printer of their own was shut down).
void ui_shutdown_notice_reset();
