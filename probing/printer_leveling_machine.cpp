/*
 * Answers the levelling sequence's questions and applies its results to the printer's modules.
 * Each call looks its module up again through the printer, so modules may be absent or appear
 * later. A missing module yields a neutral value or makes the call do nothing, rather than raising
 * an error.
 */
#include "probing/printer_leveling_machine.h"

#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_fan.h"
#include "host/gcode_move.h"
#include "host/printer.h"
#include "motion/kinematics.h"
#include "motion/modules.h"
#include "motion/printer_extruder.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "platform/clock.h"
#include "probing/bed_mesh.h"
#include "probing/mesh_profile_store.h"
#include "probing/modules.h"
#include "probing/printer_machine_base.h"
#include "probing/printer_probe.h"
#include "probing/safe_z_homing.h"

double PrinterLevelingMachine::now()
{
    return monotonic_seconds();
}

// Returns 0.0 without an extruder or heater, which a caller cannot tell from a real reading of
// zero.
double PrinterLevelingMachine::nozzle_temperature()
{
    PrinterExtruder* extruder = find_extruder(printer_);
    if (extruder == nullptr || extruder->get_heater() == nullptr)
        return 0.0;
    return extruder->get_heater()->get_status().temperature;
}

double PrinterLevelingMachine::part_fan_speed()
{
    return find_fan(printer_) != nullptr ? find_fan(printer_)->get_status().speed : 0.0;
}

bool PrinterLevelingMachine::running_file_command()
{
    // The dispatcher asks the print-from-file module, when there is one.
    return printer_.gcode() != nullptr && printer_.gcode()->running_file_command();
}

// False means there is no safe Z homing module and nothing was stored.
bool PrinterLevelingMachine::set_safe_z_home_spot(double x, double y)
{
    SafeZHoming* safe_z = find_safe_z_home(printer_);
    if (safe_z == nullptr)
        return false;
    safe_z->home_x_position = x;
    safe_z->home_y_position = y;
    return true;
}

// All three must exist: the mesh, the main probe and the bed-mesh probe.
bool PrinterLevelingMachine::has_mesh_and_probes()
{
    return find_bed_mesh(printer_) != nullptr && find_probe(printer_) != nullptr &&
           find_bed_mesh_probe(printer_) != nullptr;
}

// Changes the value in memory only; the configuration is not written here.
void PrinterLevelingMachine::set_z_position_endstop(double position)
{
    auto* toolhead = find_toolhead(printer_);
    if (toolhead == nullptr || toolhead->kinematics() == nullptr)
        return;
    set_z_rail_endstop(*toolhead->kinematics(), position);
}

// Both probes get the same offset so that their heights stay comparable; either one may be
// missing.
void PrinterLevelingMachine::set_probe_z_offsets(double offset)
{
    if (find_probe(printer_) != nullptr)
        find_probe(printer_)->z_offset = offset;
    if (find_bed_mesh_probe(printer_) != nullptr)
        find_bed_mesh_probe(printer_)->z_offset = offset;
}

void PrinterLevelingMachine::reset_gcode_z()
{
    if (printer_.gcode_move() != nullptr)
        printer_.gcode_move()->clear_z_base_and_offset();
}

void PrinterLevelingMachine::remove_mesh()
{
    // A null mesh takes the installed one out of use; stored profiles are not touched here.
    if (find_bed_mesh(printer_) != nullptr)
        find_bed_mesh(printer_)->install_mesh(nullptr);
}

// Loads the profile that is current by name, which brings back a mesh after remove_mesh as long as
// that name still stands.
void PrinterLevelingMachine::reload_mesh_profile()
{
    if (BedMesh* bed_mesh = find_bed_mesh(printer_))
        bed_mesh->profiles().load(bed_mesh->profiles().current_name());
}
