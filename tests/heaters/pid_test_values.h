// What the heater tests compare against: a gain as the calibration reports
// it (six decimals), and the bands around a target that decide when a wait
// ends and when a heater counts as within range.
#pragma once

#include <cstdio>
#include <string>

inline std::string six_decimals(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// The band of the PID law's busy test: M109 and M190 wait until the smoothed
// temperature is this close to the target.
inline constexpr double PID_BAND = 3.0;
// How far from its target the heater check counts a heater as within range.
inline constexpr double CHECK_HYSTERESIS = 5.0;
