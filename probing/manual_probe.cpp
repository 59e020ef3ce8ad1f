/*
 * Registers the two manual probing commands and hands each one to ManualProbeHelper with its own
 * finish function. The helper calls back later, when the user accepts or aborts, so the command
 * handlers return while the probe is still open.
 */
#include "probing/manual_probe.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "probing/manual_probe_helper.h"

#include <cfloat>

ManualProbe::ManualProbe(Printer& printer, const std::string& /*section*/, ProbingMachine& machine)
    : z_position_endstop(DBL_MIN), printer_(printer), machine_(machine)
{
    GCodeDispatch* gcode = printer.gcode();
    if (gcode != nullptr)
        gcode->register_command("MANUAL_PROBE", [this](GCodeCommand& c) { cmd_MANUAL_PROBE(c); });
    if (printer.configfile() != nullptr)
        z_position_endstop = printer.configfile()->read_float("stepper_z", "position_endstop", DBL_MIN);
    // DBL_MIN is a tiny positive number, so an endstop position of 0 or below still counts as
    // given.
    if (gcode != nullptr && z_position_endstop != DBL_MIN)
        gcode->register_command("Z_ENDSTOP_CALIBRATE", [this](GCodeCommand& c) { cmd_Z_ENDSTOP_CALIBRATE(c); });
}

void ManualProbe::cmd_MANUAL_PROBE(GCodeCommand& command)
{
    ManualProbeHelper::start(*printer_.gcode(), machine_, command,
                             [this](const std::vector<double>& position) { manual_probe_done(position); });
}

void ManualProbe::cmd_Z_ENDSTOP_CALIBRATE(GCodeCommand& command)
{
    ManualProbeHelper::start(*printer_.gcode(), machine_, command,
                             [this](const std::vector<double>& position) { z_endstop_done(position); });
}

void ManualProbe::z_endstop_done(const std::vector<double>& position)
{
    // An aborted or rejected probe delivers an empty position and leaves the option unchanged.
    if (position.size() < 3 || printer_.configfile() == nullptr)
        return;
    // With an endstop at 0.5 and an accepted height of -0.1, the option becomes 0.6.
    printer_.configfile()->set_float("stepper_z", "position_endstop", z_position_endstop - position[2]);
}
