/*
 * Turns configuration sections into specs for a servo probe, servos, manual-stepper endstops and
 * analog inputs, then plays those devices one pin at a time. describe_extras builds the specs, and
 * the SimHardwareExtras constructor takes them over together with callbacks into the rest of the
 * machine. After that, set_output changes probe and servo state, while adc_sample and switch_level
 * work out a reading from that state and from the positions the callbacks give for the requested
 * time. Devices are found by chip and pin name, and a call for a pin that belongs to none of them
 * says so in its return value.
 */
#include "sim/machine/hardware_extras.h"

#include "host/config_file.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Positions come from floating-point sums and products, so an axis standing exactly at its switch
// point can come out a hair above it. This slack still counts it as closed.
constexpr double SWITCH_ROUNDING = 1e-9;

// A null file and an absent option both give the fallback, so callers can pass the optional
// simulator file without checking it first.
double number(const ConfigFile* file, const std::string& section, const std::string& option, double fallback)
{
    if (file == nullptr || !file->has_option(section, option))
        return fallback;
    return file->read_float(section, option, fallback);
}

// An empty pin matches nothing, which keeps a device with an unconfigured pin from answering.
// Inversion is left out of the match; switch_level applies it to the result.
bool same(const SimPin& pin, const std::string& chip, const std::string& name)
{
    return !pin.empty() && pin.chip == chip && pin.name == name;
}

// "0=1.75, 60=1.5" in order of the positions.
bool parse_diameters(const std::string& text, std::vector<std::pair<double, double>>* out)
{
    size_t start = 0;
    // A comma at the very end is accepted: start then equals the text size and the loop stops.
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        std::string piece = ConfigFile::trim(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                                          : comma - start));
        size_t equals = piece.find('=');
        if (equals == std::string::npos)
            return false;
        char* end = nullptr;
        std::string position_text = piece.substr(0, equals), diameter_text = piece.substr(equals + 1);
        double position = std::strtod(position_text.c_str(), &end);
        // strtod leaves end at the start of the text when it finds no number, which is how "=1.75"
        // is refused here and "60=" below.
        if (end == position_text.c_str())
            return false;
        double diameter = std::strtod(diameter_text.c_str(), &end);
        // Positions must rise strictly, because adc_sample keeps the last entry at or below the
        // filament position. "0=1.75, 0=1.5" is refused at its second entry.
        if (end == diameter_text.c_str() || (!out->empty() && position <= out->back().first))
            return false;
        out->emplace_back(position, diameter);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Text without a single entry fails too, so a successful parse leaves at least one diameter
    // for adc_sample to start from.
    return !out->empty();
}

} // namespace

// Wiring and geometry come from the printer's configuration, scripted behaviour from the
// simulator's file, which may be null. *error is written only for a bad diameters list and is
// otherwise left as the caller set it.
SimExtrasSpec describe_extras(const ConfigFile& printer, const ConfigFile* simulator, std::string* error)
{
    SimExtrasSpec spec;
    for (const std::string& section : printer.sections_with_prefix("bltouch")) {
        SimServoProbeSpec probe;
        probe.name = section;
        probe.control_pin = parse_sim_pin(printer.read_string(section, "control_pin", ""));
        probe.sensor_pin = parse_sim_pin(printer.read_string(section, "sensor_pin", ""));
        // The inner call supplies the fallback: a z_offset of 2.5 gives a trigger height of 2.5
        // unless the simulator's section of the same name sets trigger_height.
        probe.trigger_height = number(simulator, section, "trigger_height", number(&printer, section, "z_offset", 0.0));
        probe.x_offset = number(&printer, section, "x_offset", 0.0);
        probe.y_offset = number(&printer, section, "y_offset", 0.0);
        spec.probes.push_back(probe);
    }
    for (const std::string& section : printer.sections_with_prefix("servo")) {
        SimServoSpec servo;
        servo.name = section;
        servo.pin = parse_sim_pin(printer.read_string(section, "pin", ""));
        servo.min_width = number(&printer, section, "minimum_pulse_width", 0.001);
        servo.max_width = number(&printer, section, "maximum_pulse_width", 0.002);
        servo.max_angle = number(&printer, section, "maximum_servo_angle", 180.0);
        spec.servos.push_back(servo);
    }
    for (const std::string& section : printer.sections_with_prefix("manual_stepper")) {
        SimPin pin = parse_sim_pin(printer.read_string(section, "endstop_pin", ""));
        // A manual stepper without an endstop has no switch to simulate, so it gets no spec.
        if (pin.empty())
            continue;
        SimManualEndstopSpec endstop;
        endstop.stepper = section;
        endstop.pin = pin;
        endstop.switch_position = number(simulator, section, "switch_position", 0.0);
        endstop.start_position = number(simulator, section, "start_position", 0.0);
        double rotation = number(&printer, section, "rotation_distance", 0.0);
        double microsteps = number(&printer, section, "microsteps", 16.0);
        double full_steps = number(&printer, section, "full_steps_per_rotation", 200.0);
        // The check avoids dividing by zero. A rotation distance of 40 with 200 full steps and 16
        // microsteps gives 40 / 3200 = 0.0125 per step; with unusable values the distance stays 0
        // and the endstop never leaves its start position.
        if (rotation > 0 && microsteps >= 1 && full_steps >= 1)
            endstop.step_distance = rotation / (full_steps * microsteps);
        spec.manual_endstops.push_back(endstop);
    }
    // What follows is scripted only in the simulator's file.
    if (simulator == nullptr)
        return spec;
    for (const std::string& section : simulator->sections_with_prefix("analog ")) {
        SimAnalogSpec analog;
        // Drops the seven characters of "analog ", leaving the pin text.
        analog.pin = parse_sim_pin(section.substr(7));
        analog.value = number(simulator, section, "value", 0.0);
        spec.analog.push_back(analog);
    }
    const std::string sensor = "filament_width_sensor";
    // Needs both the script and the printer's sensor section, since the pin is taken from the
    // latter. This entry goes in after the plain analog ones, so an "analog" section on the same
    // pin wins in adc_sample.
    if (simulator->has_option(sensor, "diameters") && printer.has_section(sensor)) {
        SimAnalogSpec analog;
        analog.pin = parse_sim_pin(printer.read_string(sensor, "pin", ""));
        analog.measurement_delay = number(&printer, sensor, "measurement_delay", 0.0);
        double rotation = number(&printer, "extruder", "rotation_distance", 0.0);
        double microsteps = number(&printer, "extruder", "microsteps", 16.0);
        double full_steps = number(&printer, "extruder", "full_steps_per_rotation", 200.0);
        if (rotation > 0 && microsteps >= 1 && full_steps >= 1)
            analog.extruder_step = rotation / (full_steps * microsteps);
        if (!parse_diameters(simulator->read_string(sensor, "diameters", ""), &analog.diameters)) {
            *error = "machine file: [filament_width_sensor] diameters: POSITION=DIAMETER, ... in rising positions";
            // The devices gathered so far are still returned; only the filament sensor is left
            // out.
            return spec;
        }
        spec.analog.push_back(analog);
    }
    return spec;
}

// The endstop and analog lists are moved out of spec in the initialisers; the body then reads only
// the probe and servo lists, which are still intact. Probes start stowed, without faults and with
// empty mode strings.
SimHardwareExtras::SimHardwareExtras(SimExtrasSpec spec, Machine machine)
    : manual_endstops_(std::move(spec.manual_endstops)), analog_(std::move(spec.analog)),
      machine_(std::move(machine))
{
    for (SimServoProbeSpec& probe : spec.probes)
        probes_.push_back(Probe{probe, false, false, false, false, false, "", "", {}});
    for (SimServoSpec& servo : spec.servos)
        servos_.push_back(Servo{servo, -1.0, {}});
}

// Gives the command whose nominal width in seconds lies within WIDTH_TOLERANCE, or an empty string
// when none does.
std::string SimHardwareExtras::command_of(double width)
{
    static const std::pair<const char*, double> COMMANDS[] = {
        {"pin_down", 0.000650},           {"touch_mode", 0.001165},         {"pin_up", 0.001475},
        {"self_test", 0.001780},          {"reset", 0.002190},              {"set_5V_output_mode", 0.001988},
        {"set_OD_output_mode", 0.002091}, {"output_mode_store", 0.001884},
    };
    // The first match in table order wins, which matters where two windows meet: 2.1405 ms is
    // within 0.05 ms of both reset (2.190) and set_OD_output_mode (2.091), and reads as reset.
    for (const auto& command : COMMANDS)
        if (std::fabs(width - command.second) <= WIDTH_TOLERANCE)
            return command.first;
    return "";
}

void SimHardwareExtras::probe_command(Probe& probe, const std::string& command)
{
    // Recorded before it is acted on, so unknown widths and self_test, which change no state
    // below, still show in probe_status.
    probe.commands.push_back(command);
    if (command == "pin_down") {
        probe.deployed = true;
        probe.touch = false;
    } else if (command == "pin_up") {
        probe.touch = false;
        // A pin that cannot rise stays down and the probe signals its alarm.
        if (probe.pin_stuck)
            probe.alarm = true;
        else
            probe.deployed = false;
    } else if (command == "touch_mode") {
        // The deployed flag is left alone: with the pin down the sensor still follows the bed,
        // with the pin up it reads triggered.
        probe.touch = true;
    } else if (command == "reset") {
        probe.alarm = false;
        probe.touch = false;
        // A stuck pin stays down even though its alarm is cleared, so the next pin_up raises the
        // alarm again.
        if (!probe.pin_stuck)
            probe.deployed = false;
    } else if (command == "set_5V_output_mode") {
        probe.mode = "5V";
    } else if (command == "set_OD_output_mode") {
        probe.mode = "OD";
    } else if (command == "output_mode_store") {
        probe.stored = probe.mode;
    }
}

// Both loops run to the end, so every probe and servo wired to the pin sees the change.
bool SimHardwareExtras::set_output(const std::string& chip, const std::string& pin, double value, double time)
{
    bool used = false;
    // Duty becomes pulse width in seconds: 0.0325 of the 20 ms cycle is 0.00065, the pin_down
    // command.
    const double width = value * SERVO_CYCLE;
    for (Probe& probe : probes_) {
        if (!same(probe.spec.control_pin, chip, pin))
            continue;
        used = true;
        if (value == 0.0)
            continue;  // the end of a command window
        std::string command = command_of(width);
        probe_command(probe, command.empty() ? "unknown" : command);
    }
    for (Servo& servo : servos_) {
        if (!same(servo.spec.pin, chip, pin))
            continue;
        used = true;
        double angle = -1.0;
        if (width > 0.0) {
            double span = servo.spec.max_width - servo.spec.min_width;
            // With widths of 0.001 to 0.002 and a maximum of 180 degrees, a pulse of 0.0015 gives
            // 0.5 * 180 = 90. A span of zero or less gives 0 instead of a division by zero.
            angle = span > 0.0 ? (width - servo.spec.min_width) / span * servo.spec.max_angle : 0.0;
        }
        servo.angle = angle;
        servo.changes.emplace_back(time, angle);
    }
    return used;
}

bool SimHardwareExtras::adc_sample(const std::string& chip, const std::string& pin, double time, double adc_max,
                                   uint16_t* value)
{
    for (const SimAnalogSpec& analog : analog_) {
        if (!same(analog.pin, chip, pin))
            continue;
        double fraction = analog.value;
        if (!analog.diameters.empty()) {
            // Filament position follows from the step count at the sample time. With a delay of 50
            // and the script "0=1.75, 60=1.5", the sensor changes to 1.5 once 10 mm have been
            // extruded, as 10 + 50 reaches 60.
            double extruded = static_cast<double>(machine_.stepper_count("extruder", time)) * analog.extruder_step;
            double under_sensor = extruded + analog.measurement_delay;
            // The first diameter also holds for positions before the first entry.
            double diameter = analog.diameters.front().second;
            for (const auto& entry : analog.diameters)
                if (entry.first <= under_sensor)
                    diameter = entry.second;
            fraction = diameter / 5.0;
        }
        // Clamping keeps the sample within 0 to adc_max. A diameter of 1.75 gives 0.35, which at
        // an adc_max of 4095 rounds to 1433.
        fraction = fraction < 0.0 ? 0.0 : fraction > 1.0 ? 1.0 : fraction;
        *value = static_cast<uint16_t>(std::lround(fraction * adc_max));
        return true;
    }
    return false;
}

int SimHardwareExtras::switch_level(const std::string& chip, const std::string& pin, double time)
{
    for (const Probe& probe : probes_) {
        if (!same(probe.spec.sensor_pin, chip, pin))
            continue;
        bool triggered = false;
        // A silent probe skips the whole calculation, so neither touch nor alarm shows; its level
        // is then just the idle one.
        if (!probe.silent) {
            double x = machine_.axis_position(0, time) + probe.spec.x_offset;
            double y = machine_.axis_position(1, time) + probe.spec.y_offset;
            // The height is taken above the bed under the probe, not under the nozzle, so slopes
            // and bumps shift the trigger point.
            bool touching = machine_.axis_position(2, time) - machine_.bed_height(x, y) <=
                            probe.spec.trigger_height + SWITCH_ROUNDING;
            triggered = probe.alarm || (probe.deployed && touching) || (probe.touch && !probe.deployed);
        }
        // An inverted pin swaps the levels: triggered reads 0 and idle reads 1.
        return (triggered ? 1 : 0) ^ (probe.spec.sensor_pin.invert ? 1 : 0);
    }
    for (const SimManualEndstopSpec& endstop : manual_endstops_) {
        if (!same(endstop.pin, chip, pin))
            continue;
        // The step count is signed, so steps in the negative direction bring the position down
        // toward the switch.
        double position = endstop.start_position +
                          static_cast<double>(machine_.stepper_count(endstop.stepper, time)) * endstop.step_distance;
        bool closed = position <= endstop.switch_position + SWITCH_ROUNDING;
        return (closed ? 1 : 0) ^ (endstop.pin.invert ? 1 : 0);
    }
    return -1;
}

bool SimHardwareExtras::set_probe_pin_stuck(const std::string& name, bool on)
{
    for (Probe& probe : probes_)
        if (probe.spec.name == name) {
            // Only sets the flag; the pin and the alarm change with the next pin_up or reset.
            probe.pin_stuck = on;
            return true;
        }
    return false;
}

bool SimHardwareExtras::set_probe_silent(const std::string& name, bool on)
{
    for (Probe& probe : probes_)
        if (probe.spec.name == name) {
            probe.silent = on;
            return true;
        }
    return false;
}

std::string SimHardwareExtras::probe_status(const std::string& name) const
{
    for (const Probe& probe : probes_) {
        if (probe.spec.name != name)
            continue;
        std::string commands;
        for (const std::string& command : probe.commands)
            commands += (commands.empty() ? "" : ",") + command;
        return "deployed=" + std::to_string(probe.deployed ? 1 : 0) + " touch=" + std::to_string(probe.touch ? 1 : 0) +
               " alarm=" + std::to_string(probe.alarm ? 1 : 0) + " mode=" + probe.mode + " stored=" + probe.stored +
               " commands=" + commands;
    }
    return "";
}

std::string SimHardwareExtras::servo_status(const std::string& name) const
{
    for (const Servo& servo : servos_) {
        if (servo.spec.name != name)
            continue;
        char field[64];
        std::string text = servo.angle < 0.0 ? "angle=off" : "";
        if (servo.angle >= 0.0) {
            std::snprintf(field, sizeof field, "angle=%.1f", servo.angle);
            text = field;
        }
        text += " changes=";
        for (size_t i = 0; i < servo.changes.size(); ++i) {
            // A change to off is listed with the angle -1.0, for example "2.000000:-1.0".
            std::snprintf(field, sizeof field, "%s%.6f:%.1f", i == 0 ? "" : ",", servo.changes[i].first,
                          servo.changes[i].second);
            text += field;
        }
        return text;
    }
    return "";
}
