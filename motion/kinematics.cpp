#include "motion/kinematics.h"

#include "motion/printer_rail.h"

void Kinematics::set_rail_positions(const std::vector<double>& position, const std::vector<int>& homing_axes)
{
    for (size_t i = 0; i < rails.size(); ++i) {
        rails[i]->set_position(position);
        for (int axis : homing_axes)
            if (axis == static_cast<int>(i))
                limits[i] = rails[i]->get_range();
    }
}
