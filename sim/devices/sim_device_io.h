// The device access of a simulated device root: the stand-ins of the DSP
// link's devices, the framebuffer, the watchdog and the touch panel answer
// what the device's drivers would. Chosen by the process entry (and by tests)
// when PRINTER_ROOT names a folder.
#pragma once

#include "platform/device_io.h"

#include <memory>

std::unique_ptr<DeviceIo> make_sim_device_io();
