// Everything the homing code drives: the tool head's motion, the endstops'
// arming, the steppers' step counts, the part-cooling fan (through G-code
// lines) and the printer's homing events. The running printer serves it
// with its tool head and MCU objects (PrinterHomingMachine); a test serves
// it with a recorder. Endstops and steppers pass through as handles that
// only the machine looks into. Host thread only.
#pragma once

#include "motion/printer_rail.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class DSP_limit;
class DSP_motor;
class Homing;
class HomingMove;
class Kinematics;

class HomingMachine {
public:
    virtual ~HomingMachine() = default;

    // The tool head.
    virtual std::vector<double> get_position() = 0;
    virtual void set_position(const std::vector<double>& position, const std::vector<int>& homing_axes) = 0;
    virtual void move(const std::vector<double>& position, double speed) = 0;
    // Returns when the move is complete or an endstop trigger stopped it.
    virtual void move_until_trigger(const std::vector<double>& position, double speed) = 0;
    virtual void dwell(double seconds) = 0;
    virtual void flush_all_steps() = 0;
    virtual double queued_end_time() = 0;
    virtual void wait_until_idle() = 0;
    virtual Kinematics& kinematics() = 0;

    // The rails, the endstops and their steppers.
    virtual std::vector<DSP_limit*> rail_endstops(PrinterRail* rail) = 0;
    virtual RailHomingParams rail_homing_params(PrinterRail* rail) = 0;
    virtual std::vector<DSP_motor*> endstop_steppers(DSP_limit* endstop) = 0;
    virtual void start_homing(DSP_limit* endstop, int sample_count, int triggered, double print_time,
                              double sample_time, double rest_time) = 0;
    // True when the endstop reported its trigger.
    virtual bool finish_homing(DSP_limit* endstop, double end_time) = 0;
    // Steps the stepper made, in its counting direction, between the first
    // sample that found the endstop's switch closed and the trigger that
    // confirmed it and stopped the stepper; 0 when the switch did not end
    // the last move.
    virtual int64_t steps_after_contact(DSP_limit* endstop, DSP_motor* stepper) = 0;
    virtual std::string stepper_name(DSP_motor* stepper) = 0;
    virtual int64_t step_count(DSP_motor* stepper) = 0;
    virtual double stepper_position_for(DSP_motor* stepper, const std::vector<double>& position) = 0;
    virtual double step_distance(DSP_motor* stepper) = 0;

    // The part-cooling fan's speed (0..1); none when the printer has no part fan.
    virtual std::optional<double> part_fan_speed() = 0;
    // Runs one G-code line as if received.
    virtual void run_gcode(const std::string& line) = 0;

    // The printer's homing events.
    virtual void emit_homing_move(const std::string& event, HomingMove* move) = 0;
    virtual void emit_home_rails(const std::string& event, Homing* homing, const std::vector<PrinterRail*>& rails) = 0;
};
