// The Z at which the probe closes over a bed at height 0, from the offsets a
// probing run hands its finish callback (x, y, z). The probe holds its
// "z_offset" option negated, and that held value is this height as it is:
// PROBE_CALIBRATE gives it and the Z rail's endstop position the same number
// (Z homes where the probe closes), and the bed mesh takes it as the height
// of a level bed. The levelling fits take it off the probed heights the same
// way (not its negation, the option's value), so that a level bed fits as
// height 0 and a fit agrees with a mesh probed over the same bed.
#pragma once

#include <vector>

inline double probe_trigger_height(const std::vector<double>& offsets)
{
    return offsets.size() > 2 ? offsets[2] : 0.0;
}
