// The simulated machine: the physical side of the printer that the simulated
// firmware drives and reads. Heaters are thermal bodies warmed by the duty of
// their heater pin; their sensors turn the temperature into ADC samples
// through the configured divider and thermistor; fans spin at their duty;
// steppers move carriages (Cartesian: one axis each) by clock arithmetic;
// endstops and the probe close as functions of the carriage positions.
//
// Firmware modules reach it through their FirmwareContext with the chip they
// play and pin names; it works in host seconds (the simulator's time base) and
// converts to each chip's clock for the steppers. Faults (an open, shorted or
// stuck sensor, one stuck just below full scale, a reading that jumps, a
// sensor whose reports stop, a heater with no effect, a switch held) are set
// at start or at run time. Single-threaded: the simulator's loop owns it.
#pragma once

#include "heaters/thermistor.h"
#include "sim/machine/bus_device.h"
#include "sim/machine/machine_description.h"
#include "sim/machine/stepper_track.h"
#include "sim/machine/thermal_body.h"
#include "sim/sim_clock.h"

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

enum class MachineFault {
    OpenSensor,     // the sensor reads full scale (a broken wire)
    ShortedSensor,  // the sensor reads 0
    StuckSensor,    // the sensor keeps the reading it had when the fault began
    StuckHighSensor,// the sensor keeps one reading just below full scale
    JumpingSensor,  // the sensor reads SENSOR_JUMP degrees above the heater
    MutedSensor,    // the sensor's analog input stops reporting; the link stays up
    NoEffect,       // the heater takes its duty but heats nothing
    SwitchPressed,  // an endstop or the probe reads closed wherever the axis is
    SwitchReleased, // ... reads open
    SwitchMuted,    // the state query of an endstop or the probe goes unanswered
    ProbeDeviations,// the probe's n-th probing move closes it the n-th scripted distance higher
    AccelWrongId,   // an accelerometer answers with a wrong identity
    AccelSilent,    // an accelerometer stops answering once it measures
    AccelFlat,      // an accelerometer reads gravity alone, without noise or motion
    AccelLossy,     // an accelerometer's FIFO loses one sample in ten (host mode)
    ProbePinStuck,  // a BLTouch's pin never rises: pin up puts it in alarm
    ProbeSilent,    // a BLTouch's sensor output never reports
};

class MachineModel {
public:
    // How far a jumping sensor reads above its heater (°C), and how far below
    // full scale (in samples) a sensor stuck high reads.
    static constexpr double SENSOR_JUMP = 50.0;
    static constexpr int STUCK_HIGH_MARGIN = 20;

    // An empty machine: no pin is wired to anything.
    MachineModel() = default;
    MachineModel(const MachineDescription& description, double start_time, double adc_max = 4095.0);
    // Its accelerometers follow the carriages of this object.
    MachineModel(const MachineModel&) = delete;
    MachineModel& operator=(const MachineModel&) = delete;

    // The chip a served link plays ("ring", "ttyACM0" ...); "mcu" when the
    // configuration does not say.
    std::string chip_of_link(const std::string& link) const;
    // The clock of a chip, for the positions of its steppers.
    void bind_clock(const std::string& chip, const SimClock& clock);

    // An output pin of `chip` drives `value` (pin level: 0..1 of the cycle
    // high) from `time` on. Pins that drive nothing are ignored.
    void set_output(const std::string& chip, const std::string& pin, double value, double time);
    // One ADC sample of an analog pin at `time` (0..adc max); false when
    // nothing is wired to the pin.
    bool adc_sample(const std::string& chip, const std::string& pin, double time, uint16_t* value);
    // Whether the sensor on an analog pin has stopped reporting (its input
    // takes no samples and sends nothing while the fault lasts).
    bool sensor_muted(const std::string& chip, const std::string& pin) const;
    // The level of a switch pin at `time` (0 or 1, the wiring's inversion
    // applied); -1 when no switch is wired to it.
    int switch_level(const std::string& chip, const std::string& pin, double time);
    // Where a transfer on a TMC UART pin of `chip` for `address` goes: ""
    // on a wire without select pins (or one the printer's configuration does
    // not describe), else the select levels now commanded ("10") when they
    // route the wire to a driver of that address; nothing when they route it
    // to none (the transfer goes unanswered).
    std::optional<std::string> tmc_route(const std::string& chip, const std::string& uart_pin, int address) const;
    // What the TMC2209 on a UART wire of `chip` ("PF10", or "PF10/10" behind
    // select levels) at `address` holds after a transfer: its registers as
    // text (for the control channel's "tmc") and whether its stall detection
    // is armed (its DIAG output can rise).
    void set_tmc_driver(const std::string& chip, const std::string& wire, int address, const std::string& registers,
                        bool stall_armed);
    // The registers text of that driver; empty when it never had a transfer.
    std::string tmc_driver(const std::string& chip, const std::string& wire, int address) const;
    // True when the state query of the switch on that pin goes unanswered.
    bool switch_muted(const std::string& chip, const std::string& pin) const;
    // The firmware armed the switch on that pin for a homing or probing
    // move: the probe's next scripted deviation applies from now on.
    void switch_armed(const std::string& chip, const std::string& pin);
    // The bed's height at (x, y).
    double bed_height(double x, double y) const { return bed_.height_at(x, y); }
    // The step track of the stepper whose step pin this is; null when none.
    StepperTrack* stepper_track(const std::string& chip, const std::string& step_pin);
    // A stepper by its section name ("stepper_x"); null when none.
    const SimStepperSpec* stepper_spec(const std::string& name) const;
    const SimStepperSpec* stepper_of_pin(const std::string& chip, const std::string& step_pin) const;
    StepperTrack* stepper_track_named(const std::string& name);
    // The step count of a stepper at `time` (0 for an unknown one): steps
    // towards the positive end of its axis count up, whatever the wiring.
    int64_t stepper_count(const std::string& name, double time);
    // Whether a stepper's driver is on at `time`: its enable output at the
    // logical level 1 (the wiring's inversion applied). A stepper without an
    // enable pin is always on; one whose output was never set is off.
    bool driver_enabled(const std::string& name, double time) const;
    // Counts the steps each stepper made while its driver was off, from the
    // last check up to `time` (every step is checked once), and returns the
    // names of the steppers that made such steps in that span.
    std::vector<std::string> check_driver_enables(double time);
    // Steps the stepper made while its driver was off, so far.
    uint64_t driver_off_steps(const std::string& name) const;
    // A step command for the stepper on `step_pin` of `chip` came after its
    // first step's time (within the step grace: its steps keep their times,
    // but what watched the stepper meanwhile saw it stand).
    void note_late_step_command(const std::string& chip, const std::string& step_pin);
    // Such step commands of a stepper, so far.
    uint64_t late_step_commands(const std::string& name) const;
    // Position of the tool along an axis (0 x, 1 y, 2 z) at `time`, through
    // the machine's kinematics (a delta's effector found from its three
    // carriages); the start position when no stepper drives it.
    double axis_position(int axis, double time);
    // The heights of the two gantry ends (the first two Z steppers with a
    // gantry_x) at `time`; false when the machine has no such gantry.
    bool gantry_ends(double time, double* first, double* second);
    // Position of carriage 0, 1 or 2 at `time`: the x, y, z carriages, or a
    // delta's towers a, b, c. The endstops close at these.
    double carriage_position(int carriage, double time);

    // Temperature of a heater at `time`; false for an unknown name.
    bool temperature(const std::string& heater, double time, double* celsius);
    // Speed of a fan (0..1 of full speed); false for an unknown name.
    bool fan_speed(const std::string& fan, double* speed) const;

    // The pulses per second of the fan tachometer wired to a pin, from the
    // fan's speed now; false when no tachometer is wired to it.
    bool tachometer_rate(const std::string& chip, const std::string& pin, double* pulses_per_second) const;
    // The scripted SPI device behind a chip-select pin, or the I2C device at
    // an address, of `chip`; null when none is wired there.
    SimBusDevice* spi_device(const std::string& chip, const std::string& cs_pin);
    SimBusDevice* i2c_device(const std::string& chip, int address);
    // The accelerometer behind a chip-select pin of `chip` (MCU mode), on a
    // spidev bus of the host ("spidev1.0": one whose MCU plays the
    // shared-memory link), or of a section name; null when none.
    SimAccelerometer* accelerometer_at(const std::string& chip, const std::string& cs_pin);
    SimAccelerometer* accelerometer_on_spidev(const std::string& device);
    SimAccelerometer* accelerometer_named(const std::string& name);

    // Sets or clears a fault on a heater (sensor faults, no effect) or a
    // switch (held); false with *error for a target the fault cannot apply to.
    // For ProbeDeviations the target is the list "D1,D2,..." (mm, positive:
    // the probe closes that much higher); the probing moves from then on take
    // them in turn, and after the last one the probe is true again.
    bool set_fault(MachineFault fault, const std::string& target, bool on, double time, std::string* error);
    // The hardware of the dormant modules (probe, manual stepper endstops, servos, scripted inputs).
    SimHardwareExtras& extras() { return extras_; }
    // "name=value ..." of every heater, fan and axis at `time`.
    std::string status(double time);

private:
    struct Heater {
        SimHeaterSpec spec;
        Thermistor thermistor;
        std::unique_ptr<ThermalBody> body;
        bool open = false;
        bool shorted = false;
        bool stuck = false;
        uint16_t stuck_value = 0;
        bool stuck_high = false;
        bool jumping = false;
        bool muted = false;
    };
    struct Fan {
        SimFanSpec spec;
        double speed = 0.0;
    };
    struct BusDevice {
        SimBusDeviceSpec spec;
        SimBusDevice device;
    };
    struct Stepper {
        SimStepperSpec spec;
        StepperTrack track;
        // The driver's level timeline: (time, on) at each change of its enable output.
        std::vector<std::pair<double, bool>> enable_levels;
        double checked_until = 0.0;
        uint64_t driver_off_steps = 0;
        uint64_t late_step_commands = 0;
    };
    static bool enabled_at(const Stepper& stepper, double time);
    struct Switch {
        SimSwitchSpec spec;
        int held = -1;  // -1 free, 0 released, 1 pressed
        bool muted = false;  // its state query goes unanswered
        std::vector<double> deviations;  // the probe's scripted deviations
        int armed_count = -1;            // probing moves since they were set, less one
    };

    struct Stall {
        SimStallSpec spec;
        bool armed = false;
    };

    double probe_height(const Switch& probe, double time);
    // The height of the end a gantry stepper carries, and the gantry's
    // height at the nozzle's X.
    double stepper_height(Stepper& stepper, double time);
    double gantry_height(double time);
    static double deviation(const Switch& probe);
    bool set_probe_deviations(const std::string& list, bool on, std::string* error);

    static std::string key(const std::string& chip, const std::string& pin) { return chip + ":" + pin; }
    uint16_t sensor_value(Heater& heater, double time);
    Heater* find_heater(const std::string& name);

    double adc_max_ = 4095.0;
    std::vector<Heater> heaters_;
    std::vector<Fan> fans_;
    std::vector<Stepper> steppers_;
    // Indices into steppers_ of the two gantry ends; -1 without a gantry.
    int gantry_[2] = {-1, -1};
    std::vector<Switch> switches_;
    std::vector<Stall> stalls_;
    std::vector<SimTmcSpec> tmc_specs_;
    std::map<std::string, int> select_levels_;  // "chip:pin" of the TMC select pins -> level commanded
    std::map<std::string, std::string> tmc_drivers_;  // "chip:pin,address" -> registers text
    std::vector<BusDevice> bus_devices_;
    std::vector<std::unique_ptr<SimAccelerometer>> accelerometers_;
    std::map<std::string, std::string> link_chips_;
    std::map<std::string, SimClock> clocks_;
    // Where the motor of axis 0..2 stands at `time` (its start position
    // when no stepper drives it).
    double motor_position(int axis, double time);

    double start_positions_[3] = {0.0, 0.0, 0.0};
    // Motor positions at step count 0, from the carriages' start positions.
    double motor_starts_[3] = {0.0, 0.0, 0.0};
    SimKinematics kinematics_;
    SimBedSurface bed_;
    SimHardwareExtras extras_;
    double tower_xy_[3][2] = {{0.0, 0.0}, {0.0, 0.0}, {0.0, 0.0}};
};
