// The hardware watchdog of the device: opened once with a 10 s time-out; the
// UI loop keeps it alive. A stalled UI loop resets the device.
#pragma once

// Opens "/dev/watchdog" and sets the time-out; ends the process with status -1
// ("Watchdog device not enabled.") when the device is absent.
void open_watchdog(int unused);
// Sends the keep-alive request.
void watchdog_keepalive();
