/*
 * Plays the printer's hardware for simulated chips: they write pin levels and step pulses into it
 * and read back sensor values, switch levels and positions for a given time. Outputs become heater
 * duties, fan speeds, select levels and driver-enable histories, while steps gather in a track for
 * each stepper. Positions are not stored but worked out on request from start position, step count
 * and kinematics, and switches, stall outputs, probes and accelerometers all rest on them. Times
 * come in seconds and steps are kept in chip ticks, so until bind_clock has run for a chip, its
 * motors stand at their start positions.
 */
#include "sim/machine/machine_model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Millimetres: far below any step, far above the rounding of a position.
constexpr double SWITCH_ROUNDING = 1e-9;

}  // namespace

// Builds the working state in dependency order: steppers first, because gantry ends are indices
// into them, then the motor starts derived from the carriage starts. The extras and the
// accelerometers receive callbacks that hold this object's address, so the model must stay where
// it was built for as long as they can be called.
MachineModel::MachineModel(const MachineDescription& description, double start_time, double adc_max)
    : adc_max_(adc_max), link_chips_(description.link_chips), kinematics_(description.kinematics),
      bed_(description.bed)
{
    for (const SimHeaterSpec& spec : description.heaters) {
        Thermistor thermistor(spec.pullup, spec.inline_resistance);
        // A sensor type without built-in parameters does not stop construction; the heater gets a
        // substitute curve and a line on stderr.
        ThermistorParameters parameters = builtin_thermistor_parameters(spec.sensor_type);
        if (parameters.empty()) {
            std::fprintf(stderr, "mcu-sim: heater %s: sensor_type \"%s\" is no built-in thermistor; "
                                 "its sensor reads as an \"EPCOS 100K B57560G104F\"\n",
                         spec.name.c_str(), spec.sensor_type.c_str());
            parameters = builtin_thermistor_parameters("EPCOS 100K B57560G104F");
        }
        thermistor.set_parameters(parameters);
        heaters_.push_back(Heater{spec, thermistor,
                                  std::make_unique<ThermalBody>(spec.thermal, description.ambient, start_time)});
    }
    for (const SimFanSpec& spec : description.fans)
        fans_.push_back(Fan{spec, 0.0});
    bool axis_seen[3] = {false, false, false};
    for (const SimStepperSpec& spec : description.steppers) {
        steppers_.push_back(Stepper{spec, StepperTrack(), {}, 0.0, 0});
        // The first stepper of an axis moves its carriage; a further one of
        // Z may carry a gantry end of its own.
        if (spec.axis >= 0 && spec.axis < 3 && !axis_seen[spec.axis]) {
            start_positions_[spec.axis] = spec.start_position;
            axis_seen[spec.axis] = true;
        }
        // The ends are kept as indices because steppers_ is still growing here and a pointer could
        // dangle. The first two Z steppers with a finite gantry_x are taken in order, and a third
        // is ignored for the gantry.
        if (spec.axis == 2 && std::isfinite(spec.gantry_x)) {
            if (gantry_[0] < 0)
                gantry_[0] = static_cast<int>(steppers_.size() - 1);
            else if (gantry_[1] < 0)
                gantry_[1] = static_cast<int>(steppers_.size() - 1);
        }
    }
    // One end alone gives no line to measure on, and only cartesian machines use the gantry.
    // Clearing both means later code can test gantry_[0] alone to know that both ends exist.
    if (gantry_[1] < 0 || kinematics_.kind != "cartesian")
        gantry_[0] = gantry_[1] = -1;
    // Motor starts are the motor coordinates at step count 0. They equal the carriage starts
    // except on the Core kinds, where one motor follows two carriages.
    for (int i = 0; i < 3; ++i)
        motor_starts_[i] = start_positions_[i];
    const double* c = start_positions_;
    if (kinematics_.kind == "corexy") {
        // This is the inverse of the formula in carriage_position. Carriages at x 10 and y 4 give
        // motors 14 and 6, and going back (14 + 6) / 2 = 10 and (14 - 6) / 2 = 4.
        motor_starts_[0] = c[0] + c[1];
        motor_starts_[1] = c[0] - c[1];
    } else if (kinematics_.kind == "corexz") {
        motor_starts_[0] = c[0] + c[2];
        motor_starts_[2] = c[0] - c[2];
    } else if (kinematics_.kind == "delta") {
        // Tower positions are fixed, so they are computed once for axis_position. With a radius of
        // 150, a tower at 90 degrees stands at x 0, y 150.
        for (int i = 0; i < 3; ++i) {
            double angle = kinematics_.angle[i] * M_PI / 180.0;
            tower_xy_[i][0] = std::cos(angle) * kinematics_.delta_radius;
            tower_xy_[i][1] = std::sin(angle) * kinematics_.delta_radius;
        }
    }
    // The -1 values mean that no fault holds the switch and that no arming has been counted yet.
    for (const SimSwitchSpec& spec : description.switches)
        switches_.push_back(Switch{spec, -1, false, {}, -1});
    for (const SimStallSpec& spec : description.stalls)
        stalls_.push_back(Stall{spec, false});
    tmc_specs_ = description.tmc_drivers;
    // Each select pin gets an entry before any chip drives it, with -1 for a level not yet known.
    // tmc_route relies on the entry being there, and set_output updates only pins found here.
    for (const SimTmcSpec& spec : tmc_specs_)
        for (const SimPin& pin : spec.select_pins)
            select_levels_[pin.chip + ":" + pin.name] = -1;
    for (const SimBusDeviceSpec& spec : description.bus_devices) {
        BusDevice bus{spec, SimBusDevice(static_cast<uint8_t>(spec.address_mask))};
        std::string error;  // the registers were checked when the file was read
        set_bus_registers(spec.registers, &bus.device, &error);
        bus_devices_.push_back(bus);
    }
    extras_ = SimHardwareExtras(
        description.extras,
        SimHardwareExtras::Machine{[this](int axis, double time) { return axis_position(axis, time); },
                                   [this](double x, double y) { return bed_.height_at(x, y); },
                                   [this](const std::string& name, double time) { return stepper_count(name, time); }});
    // Each accelerometer is allocated on its own, so the pointers handed out by the lookups below
    // do not depend on where the vector keeps its elements.
    for (const SimAccelSpec& spec : description.accelerometers) {
        accelerometers_.push_back(std::make_unique<SimAccelerometer>(
            spec, description.resonance, [this](int axis, double time) { return axis_position(axis, time); }));
    }
}

// The rate follows the commanded speed at once, with no spin-up. Half speed at 5000 rpm and 2
// pulses per revolution gives 0.5 * 5000 / 60 * 2, about 83.3 pulses per second. For a pin that is
// no tachometer the result is false and the output is left untouched.
bool MachineModel::tachometer_rate(const std::string& chip, const std::string& pin, double* pulses_per_second) const
{
    for (const Fan& fan : fans_) {
        if (fan.spec.tachometer_pin.chip == chip && fan.spec.tachometer_pin.name == pin) {
            *pulses_per_second = fan.speed * fan.spec.max_rpm / 60.0 * fan.spec.pulses_per_revolution;
            return true;
        }
    }
    return false;
}

SimAccelerometer* MachineModel::accelerometer_at(const std::string& chip, const std::string& cs_pin)
{
    for (auto& accelerometer : accelerometers_) {
        if (accelerometer->spec().chip == chip && accelerometer->spec().cs_pin == cs_pin)
            return accelerometer.get();
    }
    return nullptr;
}

// A spidev name carries no chip, so only accelerometers on the chip that plays the "ring" link are
// considered. Bus 1 answers to "spidev1.0"; a device name with another chip-select number finds
// nothing.
SimAccelerometer* MachineModel::accelerometer_on_spidev(const std::string& device)
{
    const std::string host_chip = chip_of_link("ring");
    for (auto& accelerometer : accelerometers_) {
        const std::string name = "spidev" + std::to_string(accelerometer->spec().spi_bus) + ".0";
        if (accelerometer->spec().chip == host_chip && name == device)
            return accelerometer.get();
    }
    return nullptr;
}

SimAccelerometer* MachineModel::accelerometer_named(const std::string& name)
{
    for (auto& accelerometer : accelerometers_) {
        if (accelerometer->spec().name == name)
            return accelerometer.get();
    }
    return nullptr;
}

// The pointer leads into bus_devices_, which is filled in the constructor, so register changes
// made through it persist between transfers. Null means that no device sits on that chip select.
SimBusDevice* MachineModel::spi_device(const std::string& chip, const std::string& cs_pin)
{
    for (BusDevice& bus : bus_devices_) {
        if (bus.spec.spi && bus.spec.chip == chip && bus.spec.cs_pin == cs_pin)
            return &bus.device;
    }
    return nullptr;
}

SimBusDevice* MachineModel::i2c_device(const std::string& chip, int address)
{
    for (BusDevice& bus : bus_devices_) {
        if (!bus.spec.spi && bus.spec.chip == chip && bus.spec.address == address)
            return &bus.device;
    }
    return nullptr;
}

// A link without an entry plays the main chip, "mcu".
std::string MachineModel::chip_of_link(const std::string& link) const
{
    auto found = link_chips_.find(link);
    return found == link_chips_.end() ? "mcu" : found->second;
}

void MachineModel::bind_clock(const std::string& chip, const SimClock& clock)
{
    // emplace leaves an existing entry alone, so the old clock has to go first or binding a chip a
    // second time would have no effect.
    clocks_.erase(chip);
    clocks_.emplace(chip, clock);
}

// Takes a level or duty from 0 to 1 that holds from `time` on. The loops do not stop at the first
// match, because one pin may serve several parts, such as one enable line shared by several
// drivers.
void MachineModel::set_output(const std::string& chip, const std::string& pin, double value, double time)
{
    extras_.set_output(chip, pin, value, time);
    auto select = select_levels_.find(chip + ":" + pin);
    if (select != select_levels_.end())
        select->second = value >= 0.5 ? 1 : 0;
    for (Heater& heater : heaters_) {
        // An inverted pin heats while it is low, so a duty of 0.2 on the wire is 0.8 of full
        // power.
        if (heater.spec.heater_pin.chip == chip && heater.spec.heater_pin.name == pin)
            heater.body->set_duty(heater.spec.heater_pin.invert ? 1.0 - value : value, time);
    }
    for (Fan& fan : fans_) {
        if (fan.spec.pin.chip == chip && fan.spec.pin.name == pin) {
            fan.speed = fan.spec.pin.invert ? 1.0 - value : value;
            // The fan's new speed goes straight to each heater that names this fan section, so
            // several heaters can be cooled by the same fan.
            for (Heater& heater : heaters_)
                if (heater.spec.cooling_fan == fan.spec.name)
                    heater.body->set_fan_speed(fan.speed, time);
        }
    }
    for (Stepper& stepper : steppers_) {
        const SimPin& enable = stepper.spec.enable_pin;
        if (enable.empty() || enable.chip != chip || enable.name != pin)
            continue;
        // The comparison flips the level for an inverted pin: low on a "!" enable gives false !=
        // true, so the driver is on.
        bool on = (value >= 0.5) != enable.invert;
        // Only changes are stored, which keeps the history short under repeated writes. Entries
        // are appended as they arrive, and enabled_at stops at the first later one, so calls for a
        // pin must come in time order.
        if (stepper.enable_levels.empty() || stepper.enable_levels.back().second != on)
            stepper.enable_levels.emplace_back(time, on);
    }
}

// Replays the history up to `time`, counting a change at exactly that moment. Before the first
// recorded write a driver with an enable pin is off; one without a pin is on throughout.
bool MachineModel::enabled_at(const Stepper& stepper, double time)
{
    if (stepper.spec.enable_pin.empty())
        return true;
    bool on = false;
    for (const auto& level : stepper.enable_levels) {
        if (level.first > time)
            break;
        on = level.second;
    }
    return on;
}

bool MachineModel::driver_enabled(const std::string& name, double time) const
{
    for (const Stepper& stepper : steppers_)
        if (stepper.spec.name == name)
            return enabled_at(stepper, time);
    return false;
}

// Looks for steps sent to a driver that was off, and returns the names of the steppers that
// received some since their last check. Each stretch of time is examined once, because
// checked_until moves forward with every completed check.
std::vector<std::string> MachineModel::check_driver_enables(double time)
{
    std::vector<std::string> offenders;
    for (Stepper& stepper : steppers_) {
        if (stepper.spec.enable_pin.empty() || time <= stepper.checked_until)
            continue;
        auto clock = clocks_.find(stepper.spec.step_pin.chip);
        // Without a clock the span cannot be turned into ticks. checked_until stays put, so a
        // later check covers the same stretch once the clock is bound.
        if (clock == clocks_.end())
            continue;
        // The spans of [checked_until, time) in which the driver was off.
        double span_start = stepper.checked_until;
        bool on = enabled_at(stepper, span_start);
        uint64_t off_steps = 0;
        auto count_off = [&](double from, double to) {
            off_steps += stepper.track.count_steps_between(clock->second.ticks_at(from), clock->second.ticks_at(to));
        };
        // Walks the changes and counts the spans that lie between them with the driver off.
        // Checked up to 2 s while off, switched on at 2.5 and off at 3.5, a check at 4 s counts
        // the steps from 2 to 2.5 and from 3.5 to 4.
        for (const auto& level : stepper.enable_levels) {
            // Changes up to the start of the span are already contained in `on`.
            if (level.first <= span_start)
                continue;
            // A change at exactly `time` is left for the next check, whose starting state from
            // enabled_at will include it.
            if (level.first >= time)
                break;
            if (!on)
                count_off(span_start, level.first);
            span_start = level.first;
            on = level.second;
        }
        if (!on)
            count_off(span_start, time);
        stepper.checked_until = time;
        if (off_steps > 0) {
            stepper.driver_off_steps += off_steps;
            offenders.push_back(stepper.spec.name);
        }
    }
    return offenders;
}

uint64_t MachineModel::driver_off_steps(const std::string& name) const
{
    for (const Stepper& stepper : steppers_)
        if (stepper.spec.name == name)
            return stepper.driver_off_steps;
    return 0;
}

// Counts for each stepper on the step pin; an unknown pin is ignored.
void MachineModel::note_late_step_command(const std::string& chip, const std::string& step_pin)
{
    for (Stepper& stepper : steppers_)
        if (stepper.spec.step_pin.chip == chip && stepper.spec.step_pin.name == step_pin)
            ++stepper.late_step_commands;
}

uint64_t MachineModel::late_step_commands(const std::string& name) const
{
    for (const Stepper& stepper : steppers_)
        if (stepper.spec.name == name)
            return stepper.late_step_commands;
    return 0;
}

// Turns the body's temperature into a raw reading, unless a fault replaces it. The order of the
// tests is the priority when several faults are on: open, shorted, stuck, stuck high. A jump only
// shifts the temperature and so shows only when none of these is set.
uint16_t MachineModel::sensor_value(Heater& heater, double time)
{
    if (heater.open)
        return static_cast<uint16_t>(adc_max_);
    if (heater.shorted)
        return 0;
    if (heater.stuck)
        return heater.stuck_value;
    if (heater.stuck_high)
        return static_cast<uint16_t>(adc_max_ - STUCK_HIGH_MARGIN);
    double celsius = heater.body->temperature_at(time) + (heater.jumping ? SENSOR_JUMP : 0.0);
    double fraction = heater.thermistor.adc_from_temp(celsius);
    // The thermistor gives a fraction of full scale, which is rounded rather than cut: 0.5 with a
    // maximum of 4095 is 2047.5 and reads as 2048.
    return static_cast<uint16_t>(std::lround(fraction * adc_max_));
}

// The extras are asked first and win if they claim the pin. False means that nothing analog is
// connected there, and `value` is then not set by the heaters.
bool MachineModel::adc_sample(const std::string& chip, const std::string& pin, double time, uint16_t* value)
{
    if (extras_.adc_sample(chip, pin, time, adc_max_, value))
        return true;
    for (Heater& heater : heaters_) {
        if (heater.spec.sensor_pin.chip == chip && heater.spec.sensor_pin.name == pin) {
            *value = sensor_value(heater, time);
            return true;
        }
    }
    return false;
}

// Muting does not change what adc_sample returns; it is only reported here, for the caller to act
// on.
bool MachineModel::sensor_muted(const std::string& chip, const std::string& pin) const
{
    for (const Heater& heater : heaters_) {
        if (heater.spec.sensor_pin.chip == chip && heater.spec.sensor_pin.name == pin)
            return heater.muted;
    }
    return false;
}

bool MachineModel::switch_muted(const std::string& chip, const std::string& pin) const
{
    for (const Switch& entry : switches_)
        if (entry.spec.pin.chip == chip && entry.spec.pin.name == pin)
            return entry.muted;
    return false;
}

// Moves the probe on to its next scripted deviation. The count starts at -1, so the first arming
// selects entry 0.
void MachineModel::switch_armed(const std::string& chip, const std::string& pin)
{
    for (Switch& entry : switches_)
        if (entry.spec.pin.chip == chip && entry.spec.pin.name == pin)
            ++entry.armed_count;
}

// Height of the nozzle over the bed surface at the point where the probe touches, not under the
// nozzle. With the nozzle at Z 2.0 and the bed 0.1 high at that point, the result is 1.9.
double MachineModel::probe_height(const Switch& probe, double time)
{
    double x = axis_position(0, time) + probe.spec.x_offset;
    double y = axis_position(1, time) + probe.spec.y_offset;
    return axis_position(2, time) - bed_.height_at(x, y);
}

// The error added to the trigger height for the current arming. With the list "0.1,-0.05" the
// first arming closes 0.1 higher, the second 0.05 lower, and from the third on, as before the
// first, nothing is added.
double MachineModel::deviation(const Switch& probe)
{
    if (probe.armed_count < 0 || static_cast<size_t>(probe.armed_count) >= probe.deviations.size())
        return 0.0;
    return probe.deviations[static_cast<size_t>(probe.armed_count)];
}

// Parses the whole list before touching the switch, so a bad entry leaves the earlier deviations
// in force. Switching off skips the text and stores an empty list, which makes each deviation
// zero.
bool MachineModel::set_probe_deviations(const std::string& list, bool on, std::string* error)
{
    std::vector<double> deviations;
    if (on) {
        size_t start = 0;
        // The test includes the end of the text so that a trailing comma yields one more, empty
        // piece, which is then refused. An empty list is refused in the same way.
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            std::string piece = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            char* end = nullptr;
            double value = std::strtod(piece.c_str(), &end);
            // strtod stops at the first character it cannot use, so anything left over, as in
            // "0.1mm", is an error. It also accepts "nan" and "inf", which the finite test turns
            // away.
            if (piece.empty() || end == piece.c_str() || *end != '\0' || !std::isfinite(value)) {
                *error = "probe deviations take numbers separated by commas, not \"" + list + "\"";
                return false;
            }
            deviations.push_back(value);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    for (Switch& entry : switches_) {
        if (entry.spec.name == "probe") {
            entry.deviations = deviations;
            // Starts the list over, so that its first number belongs to the next arming.
            entry.armed_count = -1;
            return true;
        }
    }
    *error = "no switch named probe";
    return false;
}

// Returns the electrical level, 0 or 1, or -1 when no switch or stall output is on the pin. The
// extras come first, then the switches, then the stall outputs, and the first match decides.
int MachineModel::switch_level(const std::string& chip, const std::string& pin, double time)
{
    int extra = extras_.switch_level(chip, pin, time);
    if (extra >= 0)
        return extra;
    for (Switch& entry : switches_) {
        if (entry.spec.pin.chip != chip || entry.spec.pin.name != pin)
            continue;
        bool closed;
        // A pressed or released fault overrides the geometry, but the pin's inversion below still
        // applies, so the fault describes the contact and not the wire.
        if (entry.held >= 0) {
            closed = entry.held == 1;
        } else {
            // The probe touches the bed beside the tool; the endstops sit at carriages.
            if (entry.spec.name == "probe" || entry.spec.name == "bed_mesh_probe")
                closed = probe_height(entry, time) <= entry.spec.trigger_position + deviation(entry);
            else {
                // A carriage is its start plus whole steps, which rounding
                // may leave a hair short of a switch that sits on a step:
                // it closes there all the same, not a step later.
                double position = carriage_position(entry.spec.axis, time);
                closed = entry.spec.trigger_above ? position >= entry.spec.trigger_position - SWITCH_ROUNDING
                                                  : position <= entry.spec.trigger_position + SWITCH_ROUNDING;
            }
        }
        // A closed switch reads 1 on a plain pin and 0 on an inverted one.
        return (closed ? 1 : 0) ^ (entry.spec.pin.invert ? 1 : 0);
    }
    for (const Stall& stall : stalls_) {
        if (stall.spec.diag_pin.chip != chip || stall.spec.diag_pin.name != pin)
            continue;
        // A motor driven into the frame stalls; one short of it runs free.
        bool stalled = false;
        // While the driver's stall detection is not armed the output stays at rest, even with the
        // carriage at its hard end.
        if (stall.armed) {
            const double position = carriage_position(stall.spec.axis, time);
            stalled = stall.spec.end_above ? position >= stall.spec.hard_end - SWITCH_ROUNDING
                                           : position <= stall.spec.hard_end + SWITCH_ROUNDING;
        }
        return (stalled ? 1 : 0) ^ (stall.spec.diag_pin.invert ? 1 : 0);
    }
    return -1;
}

// Tells which select setting a message on this wire reaches. Empty text means that the wire has no
// select pins, and the address is then not checked. Otherwise the result is the commanded levels
// if a driver with this address is selected by them, or nullopt if none is.
std::optional<std::string> MachineModel::tmc_route(const std::string& chip, const std::string& uart_pin,
                                                  int address) const
{
    // The wire's select pins are those of the first section on it that names any.
    const SimTmcSpec* bus = nullptr;
    for (const SimTmcSpec& spec : tmc_specs_)
        if (spec.uart_pin.chip == chip && spec.uart_pin.name == uart_pin && !spec.select_pins.empty()) {
            bus = &spec;
            break;
        }
    if (bus == nullptr)
        return std::string();
    std::string commanded;
    // Spells the levels in the order of the section's pins: the first high and the second low give
    // "10". A pin not yet driven gives "-", which matches no selection made of 0 and 1, so nobody
    // answers until all of them are set.
    for (const SimPin& pin : bus->select_pins) {
        const int level = select_levels_.at(pin.chip + ":" + pin.name);
        commanded += level < 0 ? '-' : static_cast<char>('0' + level);
    }
    for (const SimTmcSpec& spec : tmc_specs_)
        if (spec.uart_pin.chip == chip && spec.uart_pin.name == uart_pin && spec.address == address &&
            spec.selection() == commanded)
            return commanded;
    return std::nullopt;
}

// Files the register text under a key such as "mcu:PA3/10,0": chip, wire and address, where the
// wire is the pin name plus "/" and the select levels if there are any. tmc_driver must be given
// the same wire text to find it again.
void MachineModel::set_tmc_driver(const std::string& chip, const std::string& wire, int address,
                                  const std::string& registers, bool stall_armed)
{
    tmc_drivers_[chip + ":" + wire + "," + std::to_string(address)] = registers;
    for (Stall& stall : stalls_) {
        // Builds the wire name in the same form as the caller's, so that two drivers sharing pin
        // and address but not select levels arm only their own stall output.
        const std::string stall_wire =
            stall.spec.uart_pin.name + (stall.spec.selection.empty() ? "" : "/" + stall.spec.selection);
        if (stall.spec.uart_pin.chip == chip && stall_wire == wire && stall.spec.address == address)
            stall.armed = stall_armed;
    }
}

std::string MachineModel::tmc_driver(const std::string& chip, const std::string& wire, int address) const
{
    auto found = tmc_drivers_.find(chip + ":" + wire + "," + std::to_string(address));
    return found == tmc_drivers_.end() ? std::string() : found->second;
}

// Gives access to the track itself, not a copy: what is recorded through the pointer is what the
// position functions below read. Null means that no stepper has this step pin.
StepperTrack* MachineModel::stepper_track(const std::string& chip, const std::string& step_pin)
{
    for (Stepper& stepper : steppers_) {
        if (stepper.spec.step_pin.chip == chip && stepper.spec.step_pin.name == step_pin)
            return &stepper.track;
    }
    return nullptr;
}

const SimStepperSpec* MachineModel::stepper_spec(const std::string& name) const
{
    for (const Stepper& stepper : steppers_) {
        if (stepper.spec.name == name)
            return &stepper.spec;
    }
    return nullptr;
}

const SimStepperSpec* MachineModel::stepper_of_pin(const std::string& chip, const std::string& step_pin) const
{
    for (const Stepper& stepper : steppers_) {
        if (stepper.spec.step_pin.chip == chip && stepper.spec.step_pin.name == step_pin)
            return &stepper.spec;
    }
    return nullptr;
}

StepperTrack* MachineModel::stepper_track_named(const std::string& name)
{
    for (Stepper& stepper : steppers_) {
        if (stepper.spec.name == name)
            return &stepper.track;
    }
    return nullptr;
}

// The net step count at `time`. An unknown name and a chip without a clock both give 0, the same
// as a stepper that has not moved.
int64_t MachineModel::stepper_count(const std::string& name, double time)
{
    for (Stepper& stepper : steppers_) {
        if (stepper.spec.name != name)
            continue;
        auto clock = clocks_.find(stepper.spec.step_pin.chip);
        return clock == clocks_.end() ? 0 : stepper.track.position_at(clock->second.ticks_at(time));
    }
    return 0;
}

// Position of an axis's motor, taken from the first stepper listed for it; further ones are passed
// over here. It counts from motor_starts_ because a Core motor's start mixes two axes. From 14,
// 100 steps of 0.01 mm lead to 15.
double MachineModel::motor_position(int axis, double time)
{
    for (Stepper& stepper : steppers_) {
        if (stepper.spec.axis != axis)
            continue;
        auto clock = clocks_.find(stepper.spec.step_pin.chip);
        if (clock == clocks_.end())
            break;
        int64_t steps = stepper.track.position_at(clock->second.ticks_at(time));
        return motor_starts_[axis] + static_cast<double>(steps) * stepper.spec.step_distance;
    }
    return axis >= 0 && axis < 3 ? motor_starts_[axis] : 0.0;
}

// Height of one gantry end, counted from the stepper's own start position, since the two ends may
// start at different heights.
double MachineModel::stepper_height(Stepper& stepper, double time)
{
    auto clock = clocks_.find(stepper.spec.step_pin.chip);
    if (clock == clocks_.end())
        return stepper.spec.start_position;
    const int64_t steps = stepper.track.position_at(clock->second.ticks_at(time));
    return stepper.spec.start_position + static_cast<double>(steps) * stepper.spec.step_distance;
}

bool MachineModel::gantry_ends(double time, double* first, double* second)
{
    if (gantry_[0] < 0)
        return false;
    *first = stepper_height(steppers_[static_cast<size_t>(gantry_[0])], time);
    *second = stepper_height(steppers_[static_cast<size_t>(gantry_[1])], time);
    return true;
}

// Height of the gantry at the nozzle's X, on the straight line through both ends. With ends at X 0
// and 200 standing at 10 and 12, X 50 gives 10 + 2 * 50 / 200 = 10.5. Beyond the ends the line
// simply continues. A complete gantry is required, which carriage_position tests before calling.
double MachineModel::gantry_height(double time)
{
    double a = 0.0, b = 0.0;
    gantry_ends(time, &a, &b);
    const double xa = steppers_[static_cast<size_t>(gantry_[0])].spec.gantry_x;
    const double xb = steppers_[static_cast<size_t>(gantry_[1])].spec.gantry_x;
    // Two ends at the same X define no slope and would divide by zero, so their mean is used.
    if (xb == xa)
        return (a + b) / 2.0;
    return a + (b - a) * (motor_position(0, time) - xa) / (xb - xa);
}

// Undoes the motor mixing to get where a carriage stands. On a delta this is a tower's height,
// which is what endstops and stalls need; axis_position gives the effector. A kind not handled
// here is treated as one motor per axis.
double MachineModel::carriage_position(int carriage, double time)
{
    if (carriage < 0 || carriage > 2)
        return 0.0;
    if (carriage == 2 && gantry_[0] >= 0)
        return gantry_height(time);
    const std::string& kind = kinematics_.kind;
    // Z has its own motor on a corexy machine and falls through to the last line, as Y does on a
    // corexz.
    if (kind == "corexy" && carriage < 2) {
        double a = motor_position(0, time);
        double b = motor_position(1, time);
        return carriage == 0 ? (a + b) / 2.0 : (a - b) / 2.0;
    }
    if (kind == "corexz" && carriage != 1) {
        double a = motor_position(0, time);
        double b = motor_position(2, time);
        return carriage == 0 ? (a + b) / 2.0 : (a - b) / 2.0;
    }
    return motor_position(carriage, time);
}

// Position of the tool itself. Outside a delta it equals the carriage position. With a delta at
// equal tower heights the effector hangs in the centre: with arms of 250, a radius of 150 and
// carriages at 300, z is 300 - sqrt(250^2 - 150^2) = 100.
double MachineModel::axis_position(int axis, double time)
{
    if (kinematics_.kind != "delta" || axis < 0 || axis > 2)
        return carriage_position(axis, time);
    // Each arm joins its carriage (tower x, y, height h) to the effector:
    // (x - tx)^2 + (y - ty)^2 + (z - h)^2 = L^2. The differences of tower b
    // and c against a are linear in x, y, z; x and y follow as linear in z,
    // and the first sphere then gives z, the effector hanging below.
    double h[3], rhs[3];
    for (int i = 0; i < 3; ++i) {
        h[i] = motor_position(i, time);
        // Multiplying out a sphere leaves x^2 + y^2 + z^2 on the left of all three; rhs collects
        // the constant terms. Subtracting two spheres then cancels the squares, which is what
        // makes the rows below linear.
        rhs[i] = kinematics_.arm_length[i] * kinematics_.arm_length[i] - tower_xy_[i][0] * tower_xy_[i][0] -
                 tower_xy_[i][1] * tower_xy_[i][1] - h[i] * h[i];
    }
    // Rows: a11 x + a12 y = c1 + d1 z, for towers b and c against a.
    double m[2][2], k[2], d[2];
    for (int r = 0; r < 2; ++r) {
        int i = r + 1;
        m[r][0] = 2.0 * (tower_xy_[i][0] - tower_xy_[0][0]);
        m[r][1] = 2.0 * (tower_xy_[i][1] - tower_xy_[0][1]);
        k[r] = rhs[0] - rhs[i];
        d[r] = -2.0 * (h[i] - h[0]);
    }
    // Cramer's rule for the two rows, once for the constant part and once for the factor of z. The
    // determinant is nonzero only while the three towers do not stand on one line.
    double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
    // x = px + qx z, y = py + qy z
    double px = (k[0] * m[1][1] - k[1] * m[0][1]) / det;
    double qx = (d[0] * m[1][1] - d[1] * m[0][1]) / det;
    double py = (m[0][0] * k[1] - m[1][0] * k[0]) / det;
    double qy = (m[0][0] * d[1] - m[1][0] * d[0]) / det;
    double ux = px - tower_xy_[0][0];
    double uy = py - tower_xy_[0][1];
    // Putting x = px + qx z and y = py + qy z into the first sphere leaves qa z^2 + qb z + qc = 0.
    double qa = qx * qx + qy * qy + 1.0;
    double qb = 2.0 * (ux * qx + uy * qy - h[0]);
    double qc = ux * ux + uy * uy + h[0] * h[0] - kinematics_.arm_length[0] * kinematics_.arm_length[0];
    // The two roots are the points above and below the carriages where the arms could meet, and
    // the smaller one is the hanging effector. If the arms cannot meet at all, the square root is
    // NaN and so is the position.
    double z = (-qb - std::sqrt(qb * qb - 4.0 * qa * qc)) / (2.0 * qa);
    double position[3] = {px + qx * z, py + qy * z, z};
    return position[axis];
}

MachineModel::Heater* MachineModel::find_heater(const std::string& name)
{
    for (Heater& heater : heaters_) {
        if (heater.spec.name == name)
            return &heater;
    }
    return nullptr;
}

// Gives the body's real temperature, whatever sensor faults are set, so it can differ from what
// adc_sample reports.
bool MachineModel::temperature(const std::string& heater_name, double time, double* celsius)
{
    Heater* heater = find_heater(heater_name);
    if (heater == nullptr)
        return false;
    *celsius = heater->body->temperature_at(time);
    return true;
}

bool MachineModel::fan_speed(const std::string& fan_name, double* speed) const
{
    for (const Fan& fan : fans_) {
        if (fan.spec.name == fan_name) {
            *speed = fan.speed;
            return true;
        }
    }
    return false;
}

// Switches one fault on or off. The kind of fault decides what `target` names: a deviation list, a
// BLTouch, an accelerometer, a switch or, for all that remain, a heater. An unknown target fails
// with a message and changes nothing.
bool MachineModel::set_fault(MachineFault fault, const std::string& target, bool on, double time,
                             std::string* error)
{
    if (fault == MachineFault::ProbeDeviations)
        return set_probe_deviations(target, on, error);
    if (fault == MachineFault::ProbePinStuck || fault == MachineFault::ProbeSilent) {
        bool found = fault == MachineFault::ProbePinStuck ? extras_.set_probe_pin_stuck(target, on)
                                                          : extras_.set_probe_silent(target, on);
        if (!found)
            *error = "no BLTouch probe named " + target;
        return found;
    }
    if (fault == MachineFault::AccelWrongId || fault == MachineFault::AccelSilent ||
        fault == MachineFault::AccelFlat || fault == MachineFault::AccelLossy) {
        SimAccelerometer* accelerometer = accelerometer_named(target);
        if (accelerometer == nullptr) {
            *error = "no accelerometer named " + target;
            return false;
        }
        // Picks the flag by reference so that one assignment serves four faults. The flag is set
        // before apply_faults runs, so that the call sees the new state.
        bool& flag = fault == MachineFault::AccelWrongId ? accelerometer->wrong_id
                     : fault == MachineFault::AccelSilent ? accelerometer->silent
                     : fault == MachineFault::AccelLossy  ? accelerometer->lossy
                                                          : accelerometer->flat;
        flag = on;
        accelerometer->apply_faults();
        return true;
    }
    if (fault == MachineFault::SwitchPressed || fault == MachineFault::SwitchReleased ||
        fault == MachineFault::SwitchMuted) {
        for (Switch& entry : switches_) {
            if (entry.spec.name == target && fault == MachineFault::SwitchMuted) {
                entry.muted = on;
                return true;
            }
            if (entry.spec.name == target) {
                // Pressed and released share one field, so the later of the two wins, and
                // switching either off returns the switch to its geometry.
                entry.held = on ? (fault == MachineFault::SwitchPressed ? 1 : 0) : -1;
                return true;
            }
        }
        *error = "no switch named " + target;
        return false;
    }
    Heater* heater = find_heater(target);
    if (heater == nullptr) {
        *error = "no heater named " + target;
        return false;
    }
    switch (fault) {
    case MachineFault::OpenSensor:
        heater->open = on;
        break;
    case MachineFault::ShortedSensor:
        heater->shorted = on;
        break;
    case MachineFault::StuckSensor:
        // Stuck at what it reads now (an open or shorted sensor keeps that reading).
        if (on && !heater->stuck)
            heater->stuck_value = sensor_value(*heater, time);
        // Set only after the reading was taken, because sensor_value returns the stored value once
        // this flag is on. Switching the fault on again while it is active keeps the first value.
        heater->stuck = on;
        break;
    case MachineFault::StuckHighSensor:
        heater->stuck_high = on;
        break;
    case MachineFault::JumpingSensor:
        heater->jumping = on;
        break;
    case MachineFault::MutedSensor:
        heater->muted = on;
        break;
    case MachineFault::NoEffect:
        heater->body->temperature_at(time);  // what it gained so far stays
        heater->body->set_no_effect(on);
        break;
    default:
        break;
    }
    return true;
}

// One line of fields separated by spaces, such as "extruder=210.00/0.450 fan=0.500 x=10.0000":
// temperature and duty for heaters, speed for fans, then the tool position.
std::string MachineModel::status(double time)
{
    std::string text;
    char field[96];
    for (Heater& heater : heaters_) {
        std::snprintf(field, sizeof field, "%s%s=%.2f/%.3f", text.empty() ? "" : " ", heater.spec.name.c_str(),
                      heater.body->temperature_at(time), heater.body->duty());
        text += field;
    }
    for (const Fan& fan : fans_) {
        // Fan sections can contain a space, which would split the field, so "heater_fan hotend" is
        // written as "heater_fan_hotend".
        std::string name = fan.spec.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        std::snprintf(field, sizeof field, "%s%s=%.3f", text.empty() ? "" : " ", name.c_str(), fan.speed);
        text += field;
    }
    static const char* const AXES[] = {"x", "y", "z"};
    for (int axis = 0; axis < 3; ++axis) {
        std::snprintf(field, sizeof field, "%s%s=%.4f", text.empty() ? "" : " ", AXES[axis],
                      axis_position(axis, time));
        text += field;
    }
    return text;
}
