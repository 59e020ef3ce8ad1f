// What the simulated machine is made of, read from the printer's own
// configuration (so the simulator and the printer never disagree about pins,
// sensors or steppers) and from the simulator's file beside it for what a
// printer configuration cannot say: thermal constants, the ambient
// temperature, switch offsets and start positions.
//
// The simulator's file ("/user/mcu_sim.cfg" unless --machine names another)
// is optional; every value has a default that makes a test heat in seconds:
//   [machine]          ambient: 25
//   [extruder]         max_rise: 270  time_constant: 3  dead_time: 1  fan_cooling: 0.5
//                      cooling_fan: fan   (the fan section whose speed raises the heat loss)
//   [heater_bed]       max_rise: 110  time_constant: 5  dead_time: 0.2  fan_cooling: 0
//                      cooling_fan: (none)
//   [stepper_x]        start_position: ...  switch_offset: 0
//   [stepper_z] [stepper_z1]  gantry_x: (the X at which that Z stepper lifts
//                      the gantry; with two Z steppers that give it, the
//                      gantry stands on both, its height at the nozzle's X
//                      taken on the line between their ends, and each end
//                      starts at its own start_position: stepper_z1's
//                      defaults to stepper_z's)
//   [probe]            switch_offset: 0   (added to the printer's probe z_offset)
//                      trigger_height: (the printer's z_offset + switch_offset: the
//                      nozzle's height over the bed when the probe closes)
//                      x_offset: y_offset: (the printer's probe offsets: where the
//                      probe touches, from the nozzle)
//   [bed_mesh_probe]   the same for the bed-mesh probe (its own switch; its
//                      z_offset defaults to the printer's probe z_offset)
//   [bed]              z: x_slope: y_slope: bump_x: bump_y: bump_radius: bump_height:
//                      screw1: x,y,height  screw2: ... (numbered from 1, up to a gap)
//                      (the surface the probe touches, see bed_surface.h)
//   [faults]           open-sensor: extruder   (any machine fault option)
//   [fan]              max_rpm: 5000  pulses_per_revolution: (the fan's tachometer_ppr, else 2)
//   [spi_device PA4]   registers: 0x00=0xE5, 0x01=7   address_mask: 0x3F   chip: mcu
//                      (the device whose chip select is PA4)
//   [i2c_device 8]     registers: 0x0F=0x33   chip: mcu   (the device at address 8)
//   [resonance]        frequency_x: 42  frequency_y: 36  frequency_z: 90 (Hz)
//                      damping_x: 0.08  damping_y: 0.1  damping_z: 0.15
//                      noise: 1.5 (counts)   (the mass the accelerometers of the
//                      printer's "adxl345" sections measure, sprung to the head)
//   [bltouch] [manual_stepper NAME] [analog PIN] [filament_width_sensor]
//                      the hardware of the dormant modules: hardware_extras.h
#pragma once

#include "sim/machine/bed_surface.h"
#include "sim/machine/hardware_extras.h"
#include "sim/machine/sim_accelerometer.h"
#include "sim/machine/sim_pin.h"
#include "sim/machine/thermal_body.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

class ConfigFile;

constexpr const char* SIM_MACHINE_FILE = "/user/mcu_sim.cfg";

struct SimHeaterSpec {
    std::string name;         // "extruder", "heater_bed"
    SimPin heater_pin;
    SimPin sensor_pin;
    std::string sensor_type;
    double pullup = 4700.0;
    double inline_resistance = 0.0;
    ThermalConstants thermal;
    std::string cooling_fan;  // the fan section that blows on it; empty: none
};

struct SimFanSpec {
    std::string name;         // the section name ("fan", "heater_fan hotend")
    SimPin pin;
    SimPin tachometer_pin;    // empty: the fan has no tachometer
    double pulses_per_revolution = 2.0;
    double max_rpm = 5000.0;  // the speed at full duty
};

// A scripted device on a bus of one chip: SPI by its chip-select pin, I2C by
// its address; `registers` is the "ADDRESS=VALUE, ..." text of the file.
struct SimBusDeviceSpec {
    bool spi = true;
    std::string chip = "mcu";
    std::string cs_pin;       // SPI
    int address = 0;          // I2C
    int address_mask = 0x3F;  // SPI
    std::string section;      // for errors
    std::string registers;
};

struct SimStepperSpec {
    std::string name;         // "stepper_x", "extruder"
    int axis = 0;             // 0 x, 1 y, 2 z, 3 e
    SimPin step_pin;
    SimPin dir_pin;
    SimPin enable_pin;           // empty: the driver is always on
    double step_distance = 0.0;  // mm per step
    double start_position = 0.0; // carriage position at step count 0
    // A Z stepper that carries one end of a gantry: the X where it lifts it
    // (NaN: not a gantry end).
    double gantry_x = NAN;
};

// An endstop or the probe: a switch that closes when its axis reaches the
// trigger position (from above, or from below for one at the top). The
// probe closes when the nozzle's height over the bed, taken where the probe
// touches (the nozzle's X and Y plus its offsets), falls to the trigger
// position.
struct SimSwitchSpec {
    std::string name;         // the stepper section, or "probe"
    SimPin pin;
    int axis = 0;
    double trigger_position = 0.0;
    bool trigger_above = false;
    double x_offset = 0.0;    // the probe only
    double y_offset = 0.0;
};

// A TMC2209 on a UART pin: its address and, when the wire is shared through
// select pins, the pins and the levels that route the wire to it (1, or 0
// for a "!" pin), as its printer section gives them.
struct SimTmcSpec {
    std::string section;
    SimPin uart_pin;
    int address = 0;
    std::vector<SimPin> select_pins;
    // The select levels as text ("10"); empty without select pins.
    std::string selection() const;
};

// The stall output (DIAG) of a stepper's TMC2209, wired to an MCU input: it
// rises while the driver's stall detection is armed (SGTHRS and TCOOLTHRS
// both set) and the carriage stands at its hard end, the end it homes to.
struct SimStallSpec {
    std::string stepper;      // the stepper section
    SimPin uart_pin;          // the driver's UART pin, address and select levels
    int address = 0;
    std::string selection;
    SimPin diag_pin;
    int axis = 0;
    double hard_end = 0.0;
    bool end_above = false;   // the hard end is at the top of the axis
};

// How the motors move the carriages, from the printer section's
// "kinematics": "cartesian" (one axis each), "corexy" (the x motor follows
// x + y, the y motor x - y), "corexz" (x motor x + z, z motor x - z) or
// "delta" (each motor lifts its tower's carriage; the effector hangs on
// three arms). Start positions and switches are those of the carriages:
// x, y, z for the Core kinds, the tower heights for a delta.
struct SimKinematics {
    std::string kind = "cartesian";
    double delta_radius = 0.0;
    double arm_length[3] = {0.0, 0.0, 0.0};
    double angle[3] = {210.0, 330.0, 90.0};
};

struct MachineDescription {
    double ambient = 25.0;
    SimKinematics kinematics;
    SimBedSurface bed;
    std::vector<SimHeaterSpec> heaters;
    std::vector<SimFanSpec> fans;
    std::vector<SimStepperSpec> steppers;
    std::vector<SimSwitchSpec> switches;
    std::vector<SimStallSpec> stalls;
    std::vector<SimTmcSpec> tmc_drivers;
    std::vector<SimBusDeviceSpec> bus_devices;
    std::vector<SimAccelSpec> accelerometers;
    SimResonanceSpec resonance;
    // The chip each served link plays: "ring" or a tty name -> "mcu" or the
    // name of a further MCU section.
    std::map<std::string, std::string> link_chips;
    // The hardware of the dormant modules (hardware_extras.h).
    SimExtrasSpec extras;
    // Machine fault options of the simulator's file, as name and value.
    std::vector<std::pair<std::string, std::string>> faults;
};

// Builds the description from the printer configuration and the simulator's
// file (null: none). Never fails: what a section leaves out takes a default.
MachineDescription describe_machine(const ConfigFile& printer, const ConfigFile* simulator);

// Reads "/user/printer_pelk.cfg" (or its factory copy under the resources)
// and `simulator_file` under the device root. A printer configuration that
// cannot be read gives an empty machine; a simulator file that exists but
// cannot be read is an error.
bool load_machine_description(const std::string& simulator_file, MachineDescription* description,
                              std::string* error);
