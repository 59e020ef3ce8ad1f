// The resonance calibration's progress as the vibration page will follow
// it: a listener of the resonance tester that keeps the codes heard since
// the last script started, shown in the operator channel's status answer
// until the screens exist.
#pragma once

#include "app/device_side.h"

#include <string>
#include <vector>

// Registers the listener (once) and gives the status field
// "resonance.progress": the codes since the last script started, joined by
// "," ("none" before any); and "input_shaper.x", "input_shaper.y": the
// shaper type and frequency each axis is shaped with ("mzv:41.25").
std::vector<DeviceStatusField> resonance_progress_fields();
// The codes heard, as the field shows them; any thread.
std::string resonance_progress_text();
