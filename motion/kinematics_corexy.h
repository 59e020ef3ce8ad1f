// CoreXY and CoreXZ: two motors together drive a pair of axes. CoreXY: the
// motor of "stepper_x" follows x + y, that of "stepper_y" x - y, z has its
// own motor (with its further numbered sections). CoreXZ: "stepper_x"
// follows x + z, "stepper_z" x - z, y has its own motor. Moves beyond a
// homed axis' soft limits are refused (never clamped) with a console error,
// z motion is capped at max_z_velocity and max_z_accel, and M211 plays no
// part. Both kinds run the same code apart from their rails and solvers.
#pragma once

#include "motion/kinematics.h"

class Printer;
class ToolHead;

class CorePairKinematics : public Kinematics {
public:
    CorePairKinematics(const CorePairKinematics&) = delete;
    CorePairKinematics& operator=(const CorePairKinematics&) = delete;

    // A stepper name missing from the map counts as 0.0 and is entered.
    std::vector<double> position_from_steppers(std::map<std::string, double>& positions) override;
    // Homes each axis asked for through its own rail; an axis that fails
    // leaves every axis unhomed and throws "G28 error".
    void home(Homing& homing) override;
    bool check_limits(Move& move) override;
    bool validate_move(Move& move) override;
    // "homed_axes" only once an axis is homed.
    std::map<std::string, std::string> get_status(double eventtime) override;

protected:
    // pair_axis: the axis that shares the motors with x (1 for CoreXY, 2 for CoreXZ).
    CorePairKinematics(Printer& printer, ToolHead& toolhead, const std::string& section, int pair_axis,
                       int module_number);

private:
    void build(const std::string& section, int module_number);

    Printer& printer_;
    ToolHead& toolhead_;
    int pair_axis_;
};

class CoreXYKinematics : public CorePairKinematics {
public:
    static constexpr int MODULE_NUMBER = 17;
    CoreXYKinematics(Printer& printer, ToolHead& toolhead, const std::string& section)
        : CorePairKinematics(printer, toolhead, section, 1, MODULE_NUMBER)
    {
    }
};

class CoreXZKinematics : public CorePairKinematics {
public:
    static constexpr int MODULE_NUMBER = 18;
    CoreXZKinematics(Printer& printer, ToolHead& toolhead, const std::string& section)
        : CorePairKinematics(printer, toolhead, section, 2, MODULE_NUMBER)
    {
    }
};
