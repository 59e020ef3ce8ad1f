// The machine kinematics as the tool head uses them: which steppers exist,
// where the tool head stands for given stepper positions, which axes are
// homed and within which soft limits, the check of every move with xyz
// motion before it is queued, the homing of the axes of a G28, and the
// status. One object exists, built by the tool head from the kinematics
// option. Every kind keeps its data in this base, which other modules read
// and write directly (the rails in axis order, the soft limits, the z
// limits, the soft-endstop switch). Host thread only.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

class GCodeCommand;
class Homing;
class Move;
class PrinterRail;
class StepperMotor;

class Kinematics {
public:
    // A homing coordinate that is not given (filled from the tool head's position).
    static constexpr double COORD_NOT_GIVEN = 10000000.0;
    // Soft limits of an axis that is not homed (min > max).
    static constexpr std::pair<double, double> UNHOMED{1.0, -1.0};

    virtual ~Kinematics() = default;

    // The steppers of every rail, one inner list per rail in axis order.
    virtual std::vector<std::vector<StepperMotor*>> get_steppers() = 0;
    // The x, y, z position for the steppers' positions by stepper name; a
    // rail whose first stepper is missing from the map gives no value.
    virtual std::vector<double> position_from_steppers(std::map<std::string, double>& positions) = 0;
    // Declares the position (x, y, z, e); the axes listed (0 x, 1 y, 2 z)
    // become homed.
    virtual void set_position(const std::vector<double>& position, const std::vector<int>& homing_axes) = 0;
    // Z is no longer homed.
    virtual void clear_z_homed() { limits[2] = UNHOMED; }
    // Homes one rail of an axis through the homing run; true when homed.
    virtual bool home_carriage(Homing& homing, int axis, PrinterRail* rail) = 0;
    // Homes the axes of the run; throws when an axis fails.
    virtual void home(Homing& homing) = 0;
    // The motors lost their position: every axis becomes unhomed.
    virtual void on_motors_off(double print_time, double unused) = 0;
    // The soft-limit check of a move: may pull its end into the limits;
    // false refuses it.
    virtual bool check_limits(Move& move) = 0;
    // May cap the move's speed or pull its end into the limits; false refuses it.
    virtual bool validate_move(Move& move) = 0;
    // "homed_axes", "axis_minimum", "axis_maximum".
    virtual std::map<std::string, std::string> get_status(double eventtime) = 0;
    // Makes carriage 0 or 1 of the dual axis the active one.
    virtual void select_carriage(int carriage) = 0;
    // "SET_DUAL_CARRIAGE CARRIAGE=<0|1>".
    virtual void cmd_SET_DUAL_CARRIAGE(GCodeCommand& command) = 0;

    bool axis_homed(int axis) const
    {
        return limits[static_cast<size_t>(axis)].first <= limits[static_cast<size_t>(axis)].second;
    }

    // -1 none, 0 x, 1 y.
    int dual_carriage_axis = -1;
    std::vector<PrinterRail*> dual_carriage_rails;
    // One rail per axis in the order x, y, z; owned by the kinematics.
    std::vector<PrinterRail*> rails;
    double max_z_velocity = 0.0;
    double max_z_accel = 0.0;
    // Soft limits of x, y, z; an axis is homed exactly when min <= max.
    std::vector<std::pair<double, double>> limits{UNHOMED, UNHOMED, UNHOMED};

protected:
    // Sets every rail to the position; the axes listed become homed over
    // their rails' ranges.
    void set_rail_positions(const std::vector<double>& position, const std::vector<int>& homing_axes);

public:
    std::vector<double> axis_minimum;
    std::vector<double> axis_maximum;
    std::string dual_carriage_help;
    bool soft_endstops_enabled = true;
};
