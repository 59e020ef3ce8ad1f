// The levelling sequence's machine on the running printer: the extruder's
// heater, the part fan, the file printer, safe Z homing, the Z rail, both
// probes, the G-code move state and the bed mesh, found through the Printer.
#pragma once

#include "probing/leveling_machine.h"

class Printer;

class PrinterLevelingMachine : public LevelingMachine {
public:
    explicit PrinterLevelingMachine(Printer& printer) : printer_(printer) {}

    double now() override;
    double nozzle_temperature() override;
    double part_fan_speed() override;
    bool running_file_command() override;
    bool set_safe_z_home_spot(double x, double y) override;
    bool has_mesh_and_probes() override;
    void set_z_position_endstop(double position) override;
    void set_probe_z_offsets(double offset) override;
    void reset_gcode_z() override;
    void remove_mesh() override;
    void reload_mesh_profile() override;

private:
    Printer& printer_;
};
