/*
 * Carries out the moves and position reads of probing on the printer's tool head and kinematics.
 * Plain moves and position changes go to the tool head, while a probing move goes through the
 * homing module, which also tells whether the endstop triggered. One instance is shared through
 * the printer's module table.
 */
#include "probing/printer_probing_machine.h"

#include "host/config_error.h"
#include "host/printer.h"
#include "mcu/objects/stepper_motor.h"
#include "motion/kinematics.h"
#include "motion/modules.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "probing/modules.h"
#include "probing/printer_homing.h"

#include <map>
#include <stdexcept>
#include <string>

void PrinterProbingMachine::set_position(const std::vector<double>& position)
{
    // The empty list names no homing axes for this position change.
    toolhead().set_position(position, {});
}

void PrinterProbingMachine::manual_move(const std::vector<double>& xyz, double speed)
{
    // The tool head returns false for a move it refuses. Throwing here keeps a probing sequence
    // from carrying on at the wrong place.
    if (!toolhead().manual_move(xyz, speed))
        throw std::runtime_error("Move out of range");
}

double PrinterProbingMachine::queued_end_time()
{
    return toolhead().queued_end_time();
}

std::vector<double> PrinterProbingMachine::kinematic_position()
{
    ToolHead& head = toolhead();
    // Queued moves must become steps first, or the steppers' commanded positions could lag behind
    // moves already accepted.
    head.flush_all_steps();
    std::map<std::string, double> positions;
    for (const std::vector<StepperMotor*>& rail : head.kinematics()->get_steppers())
        for (StepperMotor* stepper : rail)
            positions[stepper->get_name()] = stepper->commanded_position();
    return head.kinematics()->position_from_steppers(positions);
}

std::vector<double> PrinterProbingMachine::probe_to(DSP_limit* endstop, const std::vector<double>& target,
                                                    double speed, bool* triggered)
{
    PrinterHoming* homing = find_homing(printer_);
    if (homing == nullptr)
        throw std::runtime_error("probing needs the homing module");
    // If this call throws, *triggered keeps the value the caller gave it.
    std::vector<double> position = homing->probe_to(endstop, target, speed);
    *triggered = homing->probe_succeeded;
    return position;
}

void PrinterProbingMachine::set_z_endstop_position(double position)
{
    set_z_rail_endstop(*toolhead().kinematics(), position);
}

ProbingMachine& probing_machine_of(Printer& printer)
{
    const std::string name = "probing_machine";
    // Lookup and registration must agree on both the name and the interface type, or a second
    // machine would be made.
    if (ProbingMachine* found = printer.lookup_module<ProbingMachine>(name))
        return *found;
    ProbingMachine* machine = printer.make<PrinterProbingMachine>(printer);
    printer.register_module<ProbingMachine>(name, machine);
    return *machine;
}
