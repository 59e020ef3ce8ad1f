// The USB serial MCU's port.
#pragma once

#include <string>

// Opens the MCU's serial port raw (8N1, no flow control, VMIN/VTIME 0),
// blocking, and flushes both directions. A named port (a device path such as
// "/dev/ttyUSB0") is opened at `baud` (115200 when 0); without a name
// "/dev/ttyACM0" is tried, then "/dev/ttyACM1", at 115200 baud. The descriptor
// (also kept in a process-wide variable), or -1.
int open_mcu_tty(const std::string& port = std::string(), int baud = 0);
// The descriptor of the last successful open_mcu_tty, or -1.
int mcu_tty_fd();

// Sets the line speed of a terminal in baud (any rate the driver accepts);
// 0 on success.
int tty_set_speed(int fd, int baud);
