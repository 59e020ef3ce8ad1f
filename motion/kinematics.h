// The machine kinematics as the tool head uses them: which steppers exist,
// where the tool head stands for given stepper positions, which axes are
// homed and within which soft limits, the check of every move with xyz
// motion before it is queued, the homing of the axes of a G28, and the
// status. One object exists, built by the tool head from the kinematics
// option. Every kind keeps its data in this base, which other modules read
// and write directly (the rails in axis order, the soft limits, the z
// limits, the soft-endstop switch), and builds on its shared parts: the rails
// it owns, their step sources, the homing move of a rail, the soft-limit
// notice, the z speed cap and the status of ranges. Host thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class GCodeCommand;
class ConfigFile;
class Homing;
class Move;
class Printer;
class PrinterRail;
class StepperMotor;
class ToolHead;

class Kinematics {
public:
    // A homing coordinate that is not given (filled from the tool head's position).
    static constexpr double COORD_NOT_GIVEN = 10000000.0;
    // Soft limits of an axis that is not homed (min > max).
    static constexpr std::pair<double, double> UNHOMED{1.0, -1.0};

    Kinematics();
    virtual ~Kinematics();

    // The steppers of every rail, one inner list per rail in axis order.
    virtual std::vector<std::vector<StepperMotor*>> get_steppers() { return steppers_of(rails); }
    // The x, y, z position for the steppers' positions by stepper name; a
    // rail whose first stepper is missing from the map gives no value.
    virtual std::vector<double> position_from_steppers(std::map<std::string, double>& positions) = 0;
    // Declares the position (x, y, z, e); the axes listed (0 x, 1 y, 2 z)
    // become homed over their rails' ranges (while a rail homes, its axis
    // reaches out to an endstop that lies beyond the range).
    virtual void set_position(const std::vector<double>& position, const std::vector<int>& homing_axes);
    // Z is no longer homed.
    virtual void clear_z_homed() { limits[2] = UNHOMED; }
    // Homes one rail of an axis through the homing run; true when homed
    // (a kind that homes no single rail: false).
    virtual bool home_carriage(Homing& /*homing*/, int /*axis*/, PrinterRail* /*rail*/) { return false; }
    // Homes the axes of the run; throws when an axis fails.
    virtual void home(Homing& homing) = 0;
    // The motors lost their position: every axis becomes unhomed.
    virtual void on_motors_off(double /*print_time*/, double /*unused*/) { limits.assign(3, UNHOMED); }
    // The soft-limit check of a move: may pull its end into the limits;
    // false refuses it (a kind without soft limits: true).
    virtual bool check_limits(Move& /*move*/) { return true; }
    // May cap the move's speed or pull its end into the limits; false refuses it.
    virtual bool validate_move(Move& move) = 0;
    // "homed_axes" (the letters of the homed axes, each with a comma),
    // "axis_minimum", "axis_maximum".
    virtual std::map<std::string, std::string> get_status(double eventtime);
    // Makes carriage 0 or 1 of the dual axis the active one (a kind without
    // a dual carriage: nothing).
    virtual void select_carriage(int /*carriage*/) {}
    // "SET_DUAL_CARRIAGE CARRIAGE=<0|1>".
    virtual void cmd_SET_DUAL_CARRIAGE(GCodeCommand& /*command*/) {}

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
    static constexpr const char* AXIS_SECTIONS[3] = {"stepper_x", "stepper_y", "stepper_z"};
    static constexpr char AXIS_LETTERS[3] = {'x', 'y', 'z'};

    // The kinematics owns every rail it builds (the dual carriage's too);
    // the lists above hold the returned pointer.
    PrinterRail* own_rail(std::unique_ptr<PrinterRail> rail);
    // Each stepper of the rail makes its steps at every flush of the tool
    // head; a failing step compression shuts the printer down.
    static void add_step_sources(Printer& printer, ToolHead& toolhead, PrinterRail& rail);
    // max_z_velocity and max_z_accel of the section (at most the tool
    // head's), every axis unhomed, and the axis ranges from the rails (e: 0).
    void read_z_limits_and_ranges(const ConfigFile& config, const std::string& section, ToolHead& toolhead);
    // Homes one rail of the axis from 1.5 times its travel beyond the
    // endstop, so that the move reaches the switch from wherever the
    // carriage stands; true when homed. The homing's moves may reach an
    // endstop beyond the rail's range; the axis ends homed over its range.
    bool home_rail(Homing& homing, int axis, PrinterRail* rail);
    // An axis whose switch never triggered must not stay homed: every axis
    // becomes unhomed and the homing fails with "G28 error".
    [[noreturn]] void fail_homing();
    // Tells the console when an axis' soft limits are switched off.
    void note_soft_limits_off(size_t axis) const;
    // Caps the move's speed and acceleration to the z limits along its z share.
    void cap_z_speed(Move& move) const;
    // "x,y," for the homed axes.
    std::string homed_axes_text() const;
    // "axis_minimum" and "axis_maximum" as the status lists them.
    void add_range_status(std::map<std::string, std::string>& status) const;
    static std::vector<std::vector<StepperMotor*>> steppers_of(const std::vector<PrinterRail*>& listed);

public:
    std::vector<double> axis_minimum;
    std::vector<double> axis_maximum;
    std::string dual_carriage_help;
    bool soft_endstops_enabled = true;

private:
    std::vector<std::unique_ptr<PrinterRail>> owned_rails_;
    // The axis whose rail home_rail is homing, -1 none.
    int homing_axis_ = -1;
};
