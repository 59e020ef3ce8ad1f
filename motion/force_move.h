// The module "force_move": one stepper moved by itself, outside the
// kinematics. STEPPER_BUZZ moves it back and forth ten times; FORCE_MOVE
// (with "enable_force_move") moves it by a distance with a trapezoidal
// profile; SET_KINEMATIC_POSITION declares where the tool head stands and
// marks every axis homed. For a forced move the stepper borrows the module's
// own trapezoid queue and Cartesian solver; the tool head's position is not
// changed by it. Host thread only.
#pragma once

#include <string>

class DSP_motor;
class GCodeCommand;
class Printer;
struct step_solver;
struct trapezoid_queue;

// The timing of a single-stepper trapezoid: direction (+1/-1), the
// acceleration time (equal to the deceleration time), the cruise time and
// the cruise speed reached.
struct ForcedMoveTiming {
    double direction;
    double accel_time;
    double cruise_time;
    double cruise_speed;
};
ForcedMoveTiming move_duration(double distance, double speed, double accel);

class ForceMove {
public:
    ForceMove(Printer& printer, const std::string& section);
    ~ForceMove();
    ForceMove(const ForceMove&) = delete;
    ForceMove& operator=(const ForceMove&) = delete;

    // Records "stepper_x", "stepper_y" and "stepper_z"; others are ignored.
    void add_stepper(DSP_motor& stepper);
    // The stepper the command's STEPPER names; an unknown name fails the
    // command before anything moves.
    DSP_motor& lookup_stepper(GCodeCommand& command);
    bool enable_for_move(DSP_motor& stepper);
    void restore_enable(DSP_motor& stepper, bool was_enabled);
    void constant_speed_move(DSP_motor& stepper, double distance, double speed);
    void manual_move(DSP_motor& stepper, double distance, double speed, double accel);

    void cmd_STEPPER_BUZZ(GCodeCommand& command);
    // DISTANCE and a VELOCITY above 0 are required: without them the move
    // would never end.
    void cmd_FORCE_MOVE(GCodeCommand& command);
    void cmd_SET_KINEMATIC_POSITION(GCodeCommand& command);

private:
    void run_move(DSP_motor& stepper, const ForcedMoveTiming& timing, double accel);

    Printer& printer_;
    trapezoid_queue* queue_ = nullptr;
    step_solver* solver_ = nullptr;
    DSP_motor* stepper_x_ = nullptr;
    DSP_motor* stepper_y_ = nullptr;
    DSP_motor* stepper_z_ = nullptr;
    std::string buzz_help_;
    std::string force_move_help_;
    std::string set_position_help_;
};

