// The bound applied to typed temperatures.
#pragma once

// upper when value > upper, lower when value < lower, else value (upper is
// tested first).
int ui_clamp_int(int value, int upper, int lower);
