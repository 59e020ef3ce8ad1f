// A homing machine that moves a HomingMover in place of the tool head: the
// tool head's operations go to the mover, the endstops, steppers, fan and
// events to the printer's own machine. Host thread only.
#pragma once

#include "probing/homing_machine.h"
#include "probing/homing_mover.h"

// Lets homing code written for a HomingMachine drive some other mover without knowing it.
// Position, moves, dwell, flushing, queue time and kinematics come from the mover, while the
// remaining calls are passed unchanged to the base machine. It keeps no state of its own beyond
// the two references, so positions and trigger results live in the objects behind it.
class MoverHomingMachine : public HomingMachine {
public:
    MoverHomingMachine(HomingMachine& base, HomingMover& mover) : base_(base), mover_(mover) {}

    std::vector<double> get_position() override { return mover_.mover_position(); }
    // The integer list is dropped: the mover is given the whole position and is not told which
    // entries were listed.
    void set_position(const std::vector<double>& position, const std::vector<int>&) override
    {
        mover_.mover_set_position(position);
    }
    void move(const std::vector<double>& position, double speed) override { mover_.mover_drip_move(position, speed); }
    // The same drip move as move(): with this machine the two calls do not differ, and the mover's
    // one operation serves both.
    void move_until_trigger(const std::vector<double>& position, double speed) override
    {
        mover_.mover_drip_move(position, speed);
    }
    void dwell(double seconds) override { mover_.mover_dwell(seconds); }
    void flush_all_steps() override { mover_.mover_flush(); }
    // The end time is that of the mover's queue, not of the base machine's.
    double queued_end_time() override { return mover_.mover_last_time(); }
    // Unlike the motion calls around it, this one waits on the base machine.
    void wait_until_idle() override { base_.wait_until_idle(); }
    Kinematics& kinematics() override { return mover_.mover_kinematics(); }

    std::vector<DSP_limit*> rail_endstops(PrinterRail* rail) override { return base_.rail_endstops(rail); }
    RailHomingParams rail_homing_params(PrinterRail* rail) override { return base_.rail_homing_params(rail); }
    std::vector<DSP_motor*> endstop_steppers(DSP_limit* endstop) override { return base_.endstop_steppers(endstop); }
    void start_homing(DSP_limit* endstop, int sample_count, int triggered, double print_time, double sample_time,
                      double rest_time) override
    {
        base_.start_homing(endstop, sample_count, triggered, print_time, sample_time, rest_time);
    }
    bool finish_homing(DSP_limit* endstop, double end_time) override { return base_.finish_homing(endstop, end_time); }
    int64_t steps_after_contact(DSP_limit* endstop, DSP_motor* stepper) override
    {
        return base_.steps_after_contact(endstop, stepper);
    }
    std::string stepper_name(DSP_motor* stepper) override { return base_.stepper_name(stepper); }
    int64_t step_count(DSP_motor* stepper) override { return base_.step_count(stepper); }
    // The conversion is left to the base machine, although the position passed in may have come
    // from the mover.
    double stepper_position_for(DSP_motor* stepper, const std::vector<double>& position) override
    {
        return base_.stepper_position_for(stepper, position);
    }
    double step_distance(DSP_motor* stepper) override { return base_.step_distance(stepper); }
    std::optional<double> part_fan_speed() override { return base_.part_fan_speed(); }
    void run_gcode(const std::string& line) override { base_.run_gcode(line); }
    // The event goes out through the base machine, so whoever listens there also hears of homing
    // moves made with a mover.
    void emit_homing_move(const std::string& event, HomingMove* move) override { base_.emit_homing_move(event, move); }
    void emit_home_rails(const std::string& event, Homing* homing, const std::vector<PrinterRail*>& rails) override
    {
        base_.emit_home_rails(event, homing, rails);
    }

private:
    // Both are borrowed, not owned: the base machine and the mover must outlive this object.
    HomingMachine& base_;
    HomingMover& mover_;
};
