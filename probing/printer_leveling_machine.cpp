#include "probing/printer_leveling_machine.h"

#include "heaters/heater.h"
#include "heaters/printer_fan.h"
#include "host/gcode_move.h"
#include "host/printer.h"
#include "jobs/virtual_sd.h"
#include "motion/kinematics.h"
#include "motion/printer_extruder.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "platform/clock.h"
#include "probing/bed_mesh.h"
#include "probing/mesh_profile_store.h"
#include "probing/printer_probe.h"
#include "probing/safe_z_homing.h"

double PrinterLevelingMachine::now()
{
    return monotonic_seconds();
}

double PrinterLevelingMachine::nozzle_temperature()
{
    PrinterExtruder* extruder = printer_.modules.extruder;
    if (extruder == nullptr || extruder->get_heater() == nullptr)
        return 0.0;
    return extruder->get_heater()->get_status().temperature;
}

double PrinterLevelingMachine::part_fan_speed()
{
    return printer_.modules.fan != nullptr ? printer_.modules.fan->get_status().speed : 0.0;
}

bool PrinterLevelingMachine::running_file_command()
{
    return printer_.modules.virtual_sdcard != nullptr && printer_.modules.virtual_sdcard->is_running_file_command();
}

bool PrinterLevelingMachine::set_safe_z_home_spot(double x, double y)
{
    SafeZHoming* safe_z = printer_.modules.safe_z_home;
    if (safe_z == nullptr)
        return false;
    safe_z->home_x_position = x;
    safe_z->home_y_position = y;
    return true;
}

bool PrinterLevelingMachine::has_mesh_and_probes()
{
    return printer_.modules.bed_mesh != nullptr && printer_.modules.probe != nullptr &&
           printer_.modules.bed_mesh_probe != nullptr;
}

void PrinterLevelingMachine::set_z_position_endstop(double position)
{
    auto* toolhead = dynamic_cast<ToolHead*>(printer_.modules.toolhead);
    if (toolhead == nullptr || toolhead->kinematics() == nullptr)
        return;
    Kinematics* kinematics = toolhead->kinematics();
    if (kinematics->rails.size() > 2)
        kinematics->rails[2]->position_endstop = position;
}

void PrinterLevelingMachine::set_probe_z_offsets(double offset)
{
    if (printer_.modules.probe != nullptr)
        printer_.modules.probe->z_offset = offset;
    if (printer_.modules.bed_mesh_probe != nullptr)
        printer_.modules.bed_mesh_probe->z_offset = offset;
}

void PrinterLevelingMachine::reset_gcode_z()
{
    if (printer_.modules.gcode_move != nullptr)
        printer_.modules.gcode_move->clear_z_base_and_offset();
}

void PrinterLevelingMachine::remove_mesh()
{
    if (printer_.modules.bed_mesh != nullptr)
        printer_.modules.bed_mesh->install_mesh(nullptr);
}

void PrinterLevelingMachine::reload_mesh_profile()
{
    if (BedMesh* bed_mesh = printer_.modules.bed_mesh)
        bed_mesh->profiles().load(bed_mesh->profiles().current_name());
}
