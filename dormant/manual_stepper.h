// A stepper outside the machine's kinematics, driven by "MANUAL_STEPPER":
// enable or disable it, set its position, move it with its own speed and
// acceleration, or home it against the endstop of its section. Its moves go
// to a motion queue of its own and are laid on the tool head's print-time
// line: before and after each action its clock and the tool head's are
// brought level. It is a homing mover, so the homing service drives it in
// place of the tool head. Host thread only.
#pragma once

#include "motion/force_move.h"
#include "motion/kinematics.h"
#include "probing/homing_mover.h"

#include <memory>
#include <string>
#include <vector>

class DSP_motor;
class GCodeCommand;
class Printer;
class PrinterRail;
class ToolHead;
struct trapezoid_queue;

// One move's phases: the single-stepper trapezoid of the forced moves.
using ManualStepperPhases = ForcedMoveTiming;
// The phases of a move from `from` to `to` at the speed and acceleration:
// no acceleration (or no distance) gives one cruise phase; a distance too
// short to reach the speed lowers it to sqrt(distance x accel).
ManualStepperPhases manual_stepper_phases(double from, double to, double speed, double accel);
// A MOVE target as the stepper takes it: rounded to single precision.
double manual_stepper_target(double move);

class ManualStepper : public HomingMover {
public:
    ManualStepper(Printer& printer, const std::string& section);
    ~ManualStepper() override;
    ManualStepper(const ManualStepper&) = delete;
    ManualStepper& operator=(const ManualStepper&) = delete;

    void cmd_MANUAL_STEPPER(GCodeCommand& command);

    void sync_with_toolhead();
    void set_enabled(bool enable);
    void set_rail_position(double position);
    void queue_move(double target, double speed, double accel, bool sync);
    void home_to_endstop(double target, double speed, double accel, bool triggered, bool check_triggered);

    void mover_flush() override { sync_with_toolhead(); }
    std::vector<double> mover_position() override;
    void mover_set_position(const std::vector<double>& position) override;
    double mover_last_time() override;
    void mover_dwell(double delay) override;
    void mover_drip_move(const std::vector<double>& target, double speed) override;
    Kinematics& mover_kinematics() override { return kinematics_; }
    std::vector<DSP_motor*> mover_steppers() override { return steppers_; }

    bool has_endstop() const { return has_endstop_; }
    double velocity() const { return velocity_; }
    double accel() const { return accel_; }
    double next_command_time() const { return next_cmd_time_; }
    DSP_motor& stepper() const { return *steppers_.front(); }

private:
    // Where the stepper stands, as the homing move reads kinematics.
    class StepperKinematics : public Kinematics {
    public:
        explicit StepperKinematics(ManualStepper& owner) : owner_(owner) {}
        std::vector<std::vector<StepperMotor*>> get_steppers() override;
        std::vector<double> position_from_steppers(std::map<std::string, double>& positions) override;
        void home(Homing&) override {}
        bool validate_move(Move&) override { return true; }

    private:
        ManualStepper& owner_;
    };

    ToolHead& toolhead() const;

    Printer& printer_;
    std::string name_;
    bool has_endstop_ = false;
    std::unique_ptr<PrinterRail> rail_;        // with an endstop
    std::unique_ptr<DSP_motor> own_stepper_;  // without one
    std::vector<DSP_motor*> steppers_;
    double velocity_ = 5.0;
    double accel_ = 0.0;
    double homing_accel_ = 0.0;
    double next_cmd_time_ = 0.0;
    trapezoid_queue* queue_ = nullptr;
    StepperKinematics kinematics_;
};
