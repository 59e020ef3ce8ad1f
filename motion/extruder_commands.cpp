// The extruder's G-code commands: pressure advance (M900,
// SET_PRESSURE_ADVANCE), extruder selection (ACTIVATE_EXTRUDER), step
// distance (SET_EXTRUDER_STEP_DISTANCE) and the empty RESET_EXTRUDER.
#include "motion/modules.h"
#include "motion/printer_extruder.h"

#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/toolhead.h"

#include <cfloat>
#include <stdexcept>

namespace {

constexpr const char* KEY = "EXTRUDER";

} // namespace

// Resolved at each call, so a handler follows a change of extruder. A missing tool head, no active
// extruder and an active one of another class all throw, so callers may use the result unchecked.
PrinterExtruder* PrinterExtruder::active(Printer& printer)
{
    auto* toolhead = find_toolhead(printer);
    auto* extruder = toolhead != nullptr ? dynamic_cast<PrinterExtruder*>(toolhead->active_extruder()) : nullptr;
    if (extruder == nullptr)
        throw std::runtime_error("no active extruder");
    return extruder;
}

void PrinterExtruder::register_commands(bool first)
{
    GCodeDispatch* gcode = printer_.gcode();
    if (gcode == nullptr)
        return;
    using Handler = void (PrinterExtruder::*)(GCodeCommand&);
    // These handlers are bound to this object, so only the extruder registered with first set
    // provides them.
    if (first) {
        gcode->register_command("RESET_EXTRUDER", [this](GCodeCommand& cmd) { cmd_RESET_EXTRUDER(cmd); });
        gcode->register_command("M104", [this](GCodeCommand& cmd) { cmd_M104(cmd); });
        gcode->register_command("M109", [this](GCodeCommand& cmd) { cmd_M109(cmd); });
        gcode->register_command("LOAD_FILAMENT", [this](GCodeCommand& cmd) { cmd_LOAD_FILAMENT(cmd); });
        gcode->register_command("FLOW_CALIBRATION", [this](GCodeCommand& cmd) { cmd_FLOW_CALIBRATION(cmd); });
    }
    // M900 is not keyed: it sets the extruder that prints now.
    Printer* printer = &printer_;
    gcode->register_command("M900", [printer](GCodeCommand& cmd) { active(*printer)->cmd_M900(cmd); });
    // Member pointers carry no object, so one static table serves all extruders; each lambda below
    // supplies the object, either this one or the active one.
    static const std::pair<const char*, Handler> keyed[] = {
        {"SET_PRESSURE_ADVANCE", &PrinterExtruder::cmd_SET_PRESSURE_ADVANCE},
        {"ACTIVATE_EXTRUDER", &PrinterExtruder::cmd_ACTIVATE_EXTRUDER},
        {"SET_EXTRUDER_STEP_DISTANCE", &PrinterExtruder::cmd_SET_EXTRUDER_STEP_DISTANCE},
    };
    for (const auto& command : keyed) {
        Handler handler = command.second;
        gcode->register_keyed_command(command.first, KEY, name_,
                                      [this, handler](GCodeCommand& cmd) { (this->*handler)(cmd); });
        // A line without the key (the flow calibration, the screen and the
        // parameter commands send them so) acts on the active extruder.
        gcode->register_keyed_command(command.first, KEY, "", [printer, handler](GCodeCommand& cmd) {
            (active(*printer)->*handler)(cmd);
        });
    }
}

void PrinterExtruder::cmd_RESET_EXTRUDER(GCodeCommand& /*command*/) {}

// A line without K sets 0.02 rather than keeping the present value; the smoothing time is kept.
void PrinterExtruder::cmd_M900(GCodeCommand& command)
{
    double k = command.get_float("K", 0.02, 0.0, 0.06);
    apply_pressure_advance(k, pressure_advance_smooth_time_);
}

// Either parameter may be left out and then keeps its present value.
void PrinterExtruder::cmd_SET_PRESSURE_ADVANCE(GCodeCommand& command)
{
    double pressure_advance = command.get_float("ADVANCE", pressure_advance_.load(), 0.0);
    double smooth_time = command.get_float("SMOOTH_TIME", pressure_advance_smooth_time_, 0.0, 0.2);
    apply_pressure_advance(pressure_advance, smooth_time);
}

void PrinterExtruder::cmd_ACTIVATE_EXTRUDER(GCodeCommand& /*command*/)
{
    if (toolhead_.active_extruder() == this)
        return;
    // The flush comes first, so that moves already queued become steps while the old extruder is
    // still selected. The new one then starts at its own stepper's position, not at the old
    // extruder's E.
    toolhead_.flush_all_steps();
    toolhead_.select_extruder(this, stepper_->commanded_position());
    // Emitted after the switch, so a listener that asks for the active extruder gets the new one.
    // Selecting the extruder that is already active emits nothing.
    printer_.emit_event("extruder:activate_extruder");
}

void PrinterExtruder::cmd_SET_EXTRUDER_STEP_DISTANCE(GCodeCommand& command)
{
    // DBL_MIN doubles as the mark for a missing DISTANCE, in which case nothing is flushed or
    // changed.
    double distance = command.get_float("DISTANCE", DBL_MIN, DBL_MIN, DBL_MAX, 0.0);
    if (distance == DBL_MIN)
        return;
    // Moves already queued must become steps at the old distance before the new one applies.
    toolhead_.flush_all_steps();
    stepper_->set_step_distance(distance);
}
