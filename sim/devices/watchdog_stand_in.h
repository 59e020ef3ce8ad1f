// Stand-in for the hardware watchdog "/dev/watchdog": a file under the device
// root. Like the device, opening fails when it is absent; the time-out and
// every keep-alive are appended to it as lines ("timeout 10", "keepalive <ms>",
// the milliseconds of the monotonic clock) for tests and local runs to read.
#pragma once

#include <string>

bool sim_watchdog_create(const std::string& device_path);

// Answers WDIOC_SETTIMEOUT and WDIOC_KEEPALIVE on a descriptor of the file.
int sim_watchdog_ioctl(int fd, unsigned long request, void* arg);
