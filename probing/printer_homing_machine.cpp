/*
 * Carries out the homing code's requests on the real printer, mostly by passing each one to the
 * tool head, an endstop, a stepper or the printer. Tool head calls go through toolhead(), which
 * looks it up afresh and throws when it or its kinematics are missing. The fan and G-code input
 * are optional and are checked at each use. Homing events leave through the printer's event
 * handlers.
 */
#include "probing/printer_homing_machine.h"
#include "probing/homing_move.h"

#include "host/gcode_io.h"
#include "host/part_fan.h"
#include "host/printer.h"
#include "mcu/objects/dsp_limit.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/kinematics.h"
#include "motion/toolhead.h"

void PrinterHomingMachine::set_position(const std::vector<double>& position, const std::vector<int>& homing_axes)
{
    toolhead().set_position(position, homing_axes);
}

void PrinterHomingMachine::move(const std::vector<double>& position, double speed)
{
    toolhead().move(position, speed);
}

void PrinterHomingMachine::move_until_trigger(const std::vector<double>& position, double speed)
{
    // Starts at zero, so axes missing from a short position are sent as 0 and surplus entries are
    // dropped.
    ToolHead::Coord coord{};
    for (size_t i = 0; i < coord.size() && i < position.size(); ++i)
        coord[i] = position[i];
    toolhead().move_until_trigger(coord, speed);
}

void PrinterHomingMachine::dwell(double seconds)
{
    toolhead().dwell(seconds);
}

void PrinterHomingMachine::flush_all_steps()
{
    toolhead().flush_all_steps();
}

double PrinterHomingMachine::queued_end_time()
{
    return toolhead().queued_end_time();
}

void PrinterHomingMachine::wait_until_idle()
{
    toolhead().wait_until_idle();
}

Kinematics& PrinterHomingMachine::kinematics()
{
    // Not null here, since toolhead() has already thrown if there are no kinematics.
    return *toolhead().kinematics();
}

std::vector<DSP_limit*> PrinterHomingMachine::rail_endstops(PrinterRail* rail)
{
    return rail->endstops();
}

RailHomingParams PrinterHomingMachine::rail_homing_params(PrinterRail* rail)
{
    return rail->homing_params();
}

std::vector<DSP_motor*> PrinterHomingMachine::endstop_steppers(DSP_limit* endstop)
{
    return endstop->steppers();
}

void PrinterHomingMachine::start_homing(DSP_limit* endstop, int sample_count, int triggered, double print_time,
                                        double sample_time, double rest_time)
{
    endstop->start_homing(sample_count, triggered, print_time, sample_time, rest_time);
}

bool PrinterHomingMachine::finish_homing(DSP_limit* endstop, double end_time)
{
    return endstop->finish_homing(end_time);
}

// Steps the motor made between contact and the trigger that ended the move. A contact clock of 0
// means none was recorded and gives 0. With counts of 1200 at contact and 1216 at the trigger the
// result is 16; a falling count gives a negative one.
int64_t PrinterHomingMachine::steps_after_contact(DSP_limit* endstop, DSP_motor* stepper)
{
    uint64_t contact = endstop->contact_clock();
    if (contact == 0)
        return 0;
    // Both counts from the steps sent: up to the trigger the MCU ran them all.
    return stepper->mcu_position_at_clock(endstop->event().trigger_clock()) -
           stepper->mcu_position_at_clock(contact);
}

std::string PrinterHomingMachine::stepper_name(DSP_motor* stepper)
{
    return stepper->get_name();
}

int64_t PrinterHomingMachine::step_count(DSP_motor* stepper)
{
    return stepper->step_count();
}

// Reads three coordinates unchecked, so position must hold at least X, Y and Z.
double PrinterHomingMachine::stepper_position_for(DSP_motor* stepper, const std::vector<double>& position)
{
    return stepper->position_for(position[0], position[1], position[2]);
}

double PrinterHomingMachine::step_distance(DSP_motor* stepper)
{
    return stepper->step_distance();
}

// An empty result means there is no part fan, which differs from a fan standing at speed 0:
// callers send fan commands only in the second case.
std::optional<double> PrinterHomingMachine::part_fan_speed()
{
    if (printer_.part_fan() == nullptr)
        return std::nullopt;
    return printer_.part_fan()->speed();
}

void PrinterHomingMachine::run_gcode(const std::string& line)
{
    // Without G-code input the line is dropped silently.
    if (printer_.gcode_io() != nullptr)
        printer_.gcode_io()->run_gcode(line);
}

// Emits the event twice, since handlers are registered by argument type: first for those taking
// the HomingMove, then for those taking its HomingMoveEndstops view. The pointer is only lent for
// the call.
void PrinterHomingMachine::emit_homing_move(const std::string& event, HomingMove* move)
{
    printer_.emit_event_with<HomingMove*>(event, move);
    printer_.emit_event_with<HomingMoveEndstops*>(event, move);
}

// The argument types are spelled out because handlers register with this same list, as
// PrinterProbe does.
void PrinterHomingMachine::emit_home_rails(const std::string& event, Homing* homing,
                                           const std::vector<PrinterRail*>& rails)
{
    printer_.emit_event_with<Homing*, std::vector<PrinterRail*>>(event, homing, rails);
}
