// The Z-offset code M8233 and the offset-adjustment code M8253. The probe's
// Z offset, the Z endstop position (its negative) and the protected
// adjustment move together, so that the adjustment keeps its distance from
// the offset.
#include "motion/modules.h"
#include "params/printer_para.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/printer.h"
#include "motion/kinematics.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "probing/modules.h"
#include "probing/printer_probe.h"

namespace {

constexpr double DEFAULT_Z_OFFSET = 1.0;
constexpr double DEFAULT_Z_OFFSET_ADJUST = 0.2;
constexpr size_t Z_RAIL = 2;

PrinterRail* running_z_rail(Printer& printer)
{
    auto* toolhead = find_toolhead(printer);
    if (toolhead == nullptr || toolhead->kinematics() == nullptr)
        return nullptr;
    const std::vector<PrinterRail*>& rails = toolhead->kinematics()->rails;
    return rails.size() > Z_RAIL ? rails[Z_RAIL] : nullptr;
}

} // namespace

void Printer_para::cmd_M8233(GCodeCommand& command)
{
    if (!settings_allowed())
        return;
    ConfigFile& config = *printer_.configfile();
    ConfigFile& protected_config = *printer_.unmodifiable();
    const double old_offset = config.read_float("probe", "z_offset", DEFAULT_Z_OFFSET);
    const double old_adjust = protected_config.read_float("probe", "z_offset_adjust", DEFAULT_Z_OFFSET_ADJUST);
    const double new_offset =
        command.get_float("S", config.read_float("probe", "z_offset", DEFAULT_Z_OFFSET));
    const int apply_now = command.get_int("P", 1);

    config.set_float("probe", "z_offset", new_offset);
    config.set_float("stepper_z", "position_endstop", 0.0 - new_offset);
    const double new_adjust = old_adjust - (old_offset - new_offset);
    protected_config.set_float("probe", "z_offset_adjust", new_adjust);
    // The running probes take the new adjustment at once, or the next
    // PROBE_CALIBRATE or G29 would compute and save an offset from the old
    // one. The bed-mesh probe read the same protected option at start.
    PrinterProbe* const probes[] = {find_probe(printer_), find_bed_mesh_probe(printer_)};
    for (PrinterProbe* probe : probes)
        if (probe != nullptr)
            probe->z_offset_adjust = new_adjust;
    if (apply_now == 1) {
        PrinterRail* rail = running_z_rail(printer_);
        if (rail != nullptr)
            rail->position_endstop = 0.0 - new_offset;
        // Each probe holds its Z offset negated.
        for (PrinterProbe* probe : probes)
            if (probe != nullptr)
                probe->z_offset = 0.0 - new_offset;
    }
}

void Printer_para::cmd_M8253(GCodeCommand& command)
{
    if (!settings_allowed())
        return;
    ConfigFile& protected_config = *printer_.unmodifiable();
    const double value = command.get_float(
        "S", protected_config.read_float("probe", "z_offset_adjust", DEFAULT_Z_OFFSET_ADJUST));
    const int reset_first = command.get_int("R", 0);
    // R1 passes through the option's default before the value is written;
    // the value written is the same either way.
    if (reset_first == 1)
        protected_config.set_float("probe", "z_offset_adjust", DEFAULT_Z_OFFSET_ADJUST);
    protected_config.set_float("probe", "z_offset_adjust", value);
}
