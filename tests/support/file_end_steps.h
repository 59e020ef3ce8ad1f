// Where the development machine's steppers must stand once a file has run:
// the file's end position (CommandedMotion) through the Cartesian kinematics
// and the factory configuration's step distances, counted from where the
// firmware simulator's own file starts the carriages; to within a step.
#pragma once

#include "tests/support/commanded_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

struct MachineAxis {
    const char* stepper;
    double step_distance;  // mm
    double start;          // mm, where the simulator starts it
};

inline constexpr MachineAxis DEVELOPMENT_MACHINE_AXES[4] = {{"stepper_x", 40.0 / 3200, 20.0},
                                                            {"stepper_y", 40.0 / 3200, 15.0},
                                                            {"stepper_z", 8.0 / 3200, 4.0},
                                                            {"extruder", 32.0 / 3200, 0.0}};

// `machine` answers a stepper's step count and, when `positions` is set, its
// carriage position (X, Y and Z are checked against the file's end too).
inline void expect_steppers_where_the_file_ends(
    const CommandedMotion& motion, const std::function<std::pair<long long, double>(const std::string&)>& machine,
    bool positions = true)
{
    for (int axis = 0; axis < 4; ++axis) {
        const MachineAxis& a = DEVELOPMENT_MACHINE_AXES[axis];
        SCOPED_TRACE(a.stepper);
        std::pair<long long, double> at = machine(a.stepper);
        long long expected = std::llround((motion.position[axis] - a.start) / a.step_distance);
        // The count follows the direction pin, which the Y axis inverts.
        EXPECT_LE(std::llabs(std::llabs(at.first) - std::llabs(expected)), 1) << at.first << " steps";
        if (positions && axis < 3) {
            EXPECT_NEAR(at.second, motion.position[axis], a.step_distance * 1.001);
        }
    }
}
