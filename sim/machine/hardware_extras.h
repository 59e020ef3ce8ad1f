// The further hardware of the simulated machine that the printer's dormant
// hardware modules drive, read from the printer's configuration and the
// simulator's file:
//   - a BLTouch servo probe ("bltouch" sections): the pulse widths on its
//     control pin (20 ms cycle) read as pin down, pin up, touch mode, reset,
//     self test and the output-mode commands; its sensor output reads
//     triggered while the deployed pin touches the bed (trigger height: the
//     simulator's [bltouch] trigger_height, default the section's z_offset,
//     at the section's x_offset/y_offset), in touch mode with the pin up,
//     and while it is in alarm. Faults: a pin that never rises (pin up puts
//     the probe in alarm, a reset clears it), a sensor that never reports.
//   - the endstop of each manual stepper ("manual_stepper NAME" with an
//     endstop_pin): it closes when the stepper stands at or below the
//     simulator's [manual_stepper NAME] switch_position (default 0); the
//     stepper starts at its start_position there.
//   - servos ("servo NAME"): the angle follows the pulse width between the
//     section's minimum and maximum width; 0 switches the servo off.
//   - scripted analog inputs: "[analog PA0] value: 0.9" (0..1 of the range),
//     and "[filament_width_sensor] diameters: 0=1.75, 60=1.5": the filament
//     diameter by the extruder position at which that piece of filament
//     reaches the nozzle; the printer's sensor pin reads the diameter of the
//     piece under it (the extruder position plus the section's
//     measurement_delay) / 5 mm.
// Single-threaded: the machine model owns it.
#pragma once

#include "sim/machine/sim_pin.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

class ConfigFile;

struct SimServoProbeSpec {
    std::string name;
    SimPin control_pin;
    SimPin sensor_pin;
    double trigger_height = 0.0;
    double x_offset = 0.0;
    double y_offset = 0.0;
};

struct SimServoSpec {
    std::string name;
    SimPin pin;
    double min_width = 0.001;
    double max_width = 0.002;
    double max_angle = 180.0;
};

struct SimManualEndstopSpec {
    std::string stepper;
    SimPin pin;
    double switch_position = 0.0;
    double start_position = 0.0;
    double step_distance = 0.0;
};

struct SimAnalogSpec {
    SimPin pin;
    double value = 0.0;
    // The filament script: (extruder position, diameter) in order; empty
    // for a constant value.
    std::vector<std::pair<double, double>> diameters;
    double measurement_delay = 0.0;
    double extruder_step = 0.0;  // mm of filament per step of the "extruder" stepper
};

struct SimExtrasSpec {
    std::vector<SimServoProbeSpec> probes;
    std::vector<SimServoSpec> servos;
    std::vector<SimManualEndstopSpec> manual_endstops;
    std::vector<SimAnalogSpec> analog;
};

// Reads the extras; a malformed diameters list sets *error.
SimExtrasSpec describe_extras(const ConfigFile& printer, const ConfigFile* simulator, std::string* error);

class SimHardwareExtras {
public:
    static constexpr double SERVO_CYCLE = 0.02;
    static constexpr double WIDTH_TOLERANCE = 0.00005;

    // What the extras read of the rest of the machine at a time.
    struct Machine {
        std::function<double(int axis, double time)> axis_position;
        std::function<double(double x, double y)> bed_height;
        std::function<int64_t(const std::string& stepper, double time)> stepper_count;
    };

    SimHardwareExtras() = default;
    SimHardwareExtras(SimExtrasSpec spec, Machine machine);

    // An output pin changes its duty (0..1 of the 20 ms cycle); true when
    // the pin drives one of the extras.
    bool set_output(const std::string& chip, const std::string& pin, double value, double time);
    // One sample (0..adc max) of an analog input; false when none is scripted there.
    bool adc_sample(const std::string& chip, const std::string& pin, double time, double adc_max, uint16_t* value);
    // The level of a switch of the extras (the wiring's inversion applied); -1 for none.
    int switch_level(const std::string& chip, const std::string& pin, double time);

    // Faults of the probe by its section name; false when there is none.
    bool set_probe_pin_stuck(const std::string& name, bool on);
    bool set_probe_silent(const std::string& name, bool on);

    // "deployed=0 touch=0 alarm=0 mode=OD stored=OD commands=pin_up,pin_down" of a probe.
    std::string probe_status(const std::string& name) const;
    // "angle=90.0 changes=T:A,T:A" of a servo ("off" while its pulses are off).
    std::string servo_status(const std::string& name) const;

private:
    struct Probe {
        SimServoProbeSpec spec;
        bool deployed = false;
        bool touch = false;
        bool alarm = false;
        bool pin_stuck = false;
        bool silent = false;
        std::string mode;
        std::string stored;
        std::vector<std::string> commands;
    };
    struct Servo {
        SimServoSpec spec;
        double angle = -1.0;  // -1: off
        std::vector<std::pair<double, double>> changes;
    };
    static std::string command_of(double width);
    void probe_command(Probe& probe, const std::string& command);

    std::vector<Probe> probes_;
    std::vector<Servo> servos_;
    std::vector<SimManualEndstopSpec> manual_endstops_;
    std::vector<SimAnalogSpec> analog_;
    Machine machine_;
};
