// The machine kinematics as the tool head uses them: which steppers exist,
// where the tool head stands for given stepper positions, which axes are
// homed, and the check of every move with xyz motion before it is queued.
// One object exists, built by the tool head from the kinematics option.
#pragma once

#include <map>
#include <string>
#include <vector>

class Move;
class StepperMotor;

class Kinematics {
public:
    virtual ~Kinematics() = default;

    // The steppers of every rail, one inner list per rail in axis order.
    virtual std::vector<std::vector<StepperMotor*>> get_steppers() = 0;
    // The x, y, z position for the steppers' positions by stepper name.
    virtual std::vector<double> position_from_steppers(std::map<std::string, double>& positions) = 0;
    // Declares the position (x, y, z, e); the axes listed (0 x, 1 y, 2 z)
    // become homed.
    virtual void set_position(const std::vector<double>& position, const std::vector<int>& homing_axes) = 0;
    // The motors lost their position: every axis becomes unhomed.
    virtual void on_motors_off(double print_time, double unused) = 0;
    // May cap the move's speed or pull its end into the limits; false refuses it.
    virtual bool validate_move(Move& move) = 0;
    // "homed_axes", "axis_minimum", "axis_maximum": the start of the tool
    // head's status.
    virtual std::map<std::string, std::string> get_status(double /*eventtime*/, double /*unused*/) { return {}; }

    // Written directly by the tool head's M223 and M211; the next validated
    // move uses them.
    double max_z_velocity = 0.0;
    bool soft_endstops_enabled = true;
};
