// What the automatic levelling sequence reads and sets on the printer beside
// the G-code lines it runs: the nozzle's temperature and the part fan, the
// file printer's state, the safe Z home spot, and the Z calibration that
// "G29.1" resets and restores (Z endstop position, both probes' Z offsets,
// the G-code Z base and offset, the bed mesh). The printer's own machine
// does this through the modules; tests give a recording one. Host thread only.
#pragma once

class LevelingMachine {
public:
    virtual ~LevelingMachine() = default;

    // Host time in seconds, for the time limits of the waiting states.
    virtual double now() = 0;
    // The smoothed temperature of the active extruder's heater (0 without one).
    virtual double nozzle_temperature() = 0;
    // The part fan's output 0..1 (0 without a part fan).
    virtual double part_fan_speed() = 0;
    // Whether the file printer is running a line read from a print file.
    virtual bool running_file_command() = 0;

    // Sets the spot safe Z homing homes Z at; false without safe Z homing.
    virtual bool set_safe_z_home_spot(double x, double y) = 0;

    // Whether the bed mesh and both probes ("probe", "bed_mesh_probe") exist.
    virtual bool has_mesh_and_probes() = 0;
    // The Z rail's endstop position.
    virtual void set_z_position_endstop(double position) = 0;
    // The Z offset of both probes, in the form the probe module holds it.
    virtual void set_probe_z_offsets(double offset) = 0;
    // Z of the G-code base position and of the G-code offset to 0.
    virtual void reset_gcode_z() = 0;
    // Removes the installed mesh.
    virtual void remove_mesh() = 0;
    // Loads the mesh profile last loaded or saved again.
    virtual void reload_mesh_profile() = 0;
};
