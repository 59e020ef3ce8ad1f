/*
 * Builds the MachineDescription that the simulated machine is made from, out of the printer's
 * configuration and an optional simulator file. load_machine_description picks and reads the
 * files, calls describe_machine and then checks the parts whose text can be malformed.
 * describe_machine runs one add_ function per kind of hardware, each appending to or filling in
 * the same description. Their order matters, since some of them read what an earlier one stored.
 * Printer values give the defaults, and simulator values let the simulated hardware differ from
 * what the printer believes about itself.
 */
#include "sim/machine/machine_description.h"

#include "host/config_file.h"
#include "platform/device_path.h"
#include "sim/machine/bus_device.h"

#include <cmath>
#include <cstdlib>

namespace {

// Without limits: the simulator reports nothing of its own about the printer's values.
double read_number(const ConfigFile& file, const std::string& section, const std::string& option, double fallback)
{
    // An absent option is answered here, so read_float is reached only for options that exist.
    if (!file.has_option(section, option))
        return fallback;
    return file.read_float(section, option, fallback);
}

// Lookup in the simulator's file. A null file means no overrides, so each caller's fallback is the
// value of a machine without a simulator file.
double sim_number(const ConfigFile* simulator, const std::string& section, const std::string& option,
                  double fallback)
{
    return simulator == nullptr ? fallback : read_number(*simulator, section, option, fallback);
}

// "heater_generic chamber" gives "chamber"; a section without a space, such as "extruder", is
// returned whole.
std::string last_word(const std::string& section)
{
    size_t space = section.find_last_of(' ');
    return space == std::string::npos ? section : section.substr(space + 1);
}

// Multiplies the stages of a gear train: "50:10, 2:1" gives 5 * 2 = 10. Empty text gives 1, a
// direct drive.
double gear_ratio(const std::string& text)
{
    double ratio = 1.0;
    size_t start = 0;
    while (start < text.size()) {
        size_t comma = text.find(',', start);
        std::string stage = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t colon = stage.find(':');
        // A stage without a colon, or with a side that is not positive, leaves the ratio as it is,
        // so the result stays above zero and can be divided by in add_steppers.
        if (colon != std::string::npos) {
            double a = std::atof(stage.substr(0, colon).c_str());
            double b = std::atof(stage.substr(colon + 1).c_str());
            if (a > 0 && b > 0)
                ratio *= a / b;
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return ratio;
}

// Starting values for a heater the simulator file says nothing about. The bed gets a smaller rise
// and a slower response than the others, and keeps the struct's own fan_cooling.
ThermalConstants default_thermal(const std::string& name)
{
    ThermalConstants constants;
    if (name == "heater_bed") {
        constants.max_rise = 110.0;
        constants.time_constant = 5.0;
        constants.dead_time = 0.2;
    } else {
        constants.max_rise = 270.0;
        constants.time_constant = 3.0;
        // Heat takes a while from the cartridge to the thermistor: long
        // enough that a relay test overshoots and undershoots measurably.
        constants.dead_time = 1.0;
        constants.fan_cooling = 0.5;
    }
    return constants;
}

// A section counts as a heater when it has a heater_pin, whatever its name, so extruders, the bed
// and further heaters all take this path.
void add_heaters(const ConfigFile& printer, const ConfigFile* simulator, MachineDescription* machine,
                 const std::vector<std::string>& sections)
{
    for (const std::string& section : sections) {
        if (!printer.has_option(section, "heater_pin"))
            continue;
        SimHeaterSpec heater;
        // The short name is also the section looked up in the simulator's file: overrides for
        // "heater_generic chamber" stand under [chamber], not under the full name.
        heater.name = last_word(section);
        heater.heater_pin = parse_sim_pin(printer.read_string(section, "heater_pin", ""));
        heater.sensor_pin = parse_sim_pin(printer.read_string(section, "sensor_pin", ""));
        heater.sensor_type = printer.read_string(section, "sensor_type", "");
        heater.pullup = read_number(printer, section, "pullup_resistor", 4700.0);
        heater.inline_resistance = read_number(printer, section, "inline_resistor", 0.0);
        ThermalConstants defaults = default_thermal(heater.name);
        heater.thermal.max_rise = sim_number(simulator, heater.name, "max_rise", defaults.max_rise);
        heater.thermal.time_constant = sim_number(simulator, heater.name, "time_constant", defaults.time_constant);
        heater.thermal.dead_time = sim_number(simulator, heater.name, "dead_time", defaults.dead_time);
        heater.thermal.fan_cooling = sim_number(simulator, heater.name, "fan_cooling", defaults.fan_cooling);
        // The part-cooling fan blows on the nozzle.
        std::string cooling_fan = heater.name == "extruder" ? "fan" : "";
        // The simulator can name another fan for any heater. Without an entry there, only the
        // heater called "extruder" is cooled by one.
        heater.cooling_fan =
            simulator != nullptr ? simulator->read_string(heater.name, "cooling_fan", cooling_fan) : cooling_fan;
        machine->heaters.push_back(heater);
    }
}

void add_fans(const ConfigFile& printer, const ConfigFile* simulator, MachineDescription* machine,
              const std::vector<std::string>& sections)
{
    for (const std::string& section : sections) {
        // The trailing space in the prefixes demands a name after the type, while the part-cooling
        // fan must match "fan" exactly.
        bool is_fan = section == "fan" || section.rfind("heater_fan ", 0) == 0 ||
                      section.rfind("controller_fan ", 0) == 0 || section.rfind("fan_generic ", 0) == 0;
        // A fan section without a pin has no output to follow and is skipped.
        if (!is_fan || !printer.has_option(section, "pin"))
            continue;
        SimFanSpec fan;
        fan.name = section;
        fan.pin = parse_sim_pin(printer.read_string(section, "pin", ""));
        fan.tachometer_pin = parse_sim_pin(printer.read_string(section, "tachometer_pin", ""));
        double ppr = read_number(printer, section, "tachometer_ppr", 2.0);
        // The printer's tachometer_ppr is only the default. A different value here makes the fan
        // send another number of pulses than the firmware counts on, so its measured speed differs
        // from the true one.
        fan.pulses_per_revolution = sim_number(simulator, section, "pulses_per_revolution", ppr);
        fan.max_rpm = sim_number(simulator, section, "max_rpm", 5000.0);
        machine->fans.push_back(fan);
    }
}

// Bus devices exist only in the simulator's file. The register text is stored unparsed;
// load_machine_description checks it.
void add_bus_devices(const ConfigFile& simulator, MachineDescription* machine)
{
    // An empty prefix selects all sections, so one pass handles both bus types and keeps their
    // common order.
    for (const std::string& section : simulator.sections_with_prefix("")) {
        bool spi = section.rfind("spi_device ", 0) == 0;
        if (!spi && section.rfind("i2c_device ", 0) != 0)
            continue;
        SimBusDeviceSpec device;
        device.spi = spi;
        device.section = section;
        device.chip = simulator.read_string(section, "chip", "mcu");
        // The word after the type means different things: the chip-select pin of an SPI device,
        // the bus address of an I2C device.
        std::string key = last_word(section);
        if (spi)
            device.cs_pin = key;
        else
            device.address = static_cast<int>(std::strtol(key.c_str(), nullptr, 0));
        // Base 0 lets strtol take both notations, so "0x3F" and "63" give the same mask. The I2C
        // address above is read the same way.
        device.address_mask =
            static_cast<int>(std::strtol(simulator.read_string(section, "address_mask", "0x3F").c_str(), nullptr, 0));
        device.registers = simulator.read_string(section, "registers", "");
        machine->bus_devices.push_back(device);
    }
}

// Maps a section to an axis number: 0 to 2 for x, y and z, 3 for extruders, 4 for manual steppers,
// and -1 for sections that are not steppers here. Callers test for axis <= 2 to pick out the
// tool's own axes.
int axis_of(const std::string& section)
{
    // "extruder" and the numbered extruders "extruder1", "extruder2" ...
    if (section.rfind("extruder", 0) == 0 &&
        section.find_first_not_of("0123456789", 8) == std::string::npos)
        return 3;
    // A manual stepper moves nothing of the tool: an axis of its own.
    if (section.rfind("manual_stepper", 0) == 0)
        return 4;
    // The letter stands at index 8, right after "stepper_", so the name needs at least nine
    // characters. Whatever follows the letter is ignored, which puts "stepper_z1" on axis 2 as
    // well.
    if (section.rfind("stepper_", 0) != 0 || section.size() < 9)
        return -1;
    switch (section[8]) {
    case 'x': return 0;
    case 'y': return 1;
    case 'z': return 2;
    default: return -1;
    }
}

// Makes up to three records from one section: the stepper, a stall detector if its driver has a
// diag pin, and an endstop switch. add_tmc_drivers must have run before, because the stall record
// copies from its list.
void add_steppers(const ConfigFile& printer, const ConfigFile* simulator, MachineDescription* machine,
                  const std::vector<std::string>& sections)
{
    for (const std::string& section : sections) {
        int axis = axis_of(section);
        if (axis < 0 || !printer.has_option(section, "step_pin"))
            continue;
        SimStepperSpec stepper;
        stepper.name = section;
        stepper.axis = axis;
        stepper.step_pin = parse_sim_pin(printer.read_string(section, "step_pin", ""));
        stepper.dir_pin = parse_sim_pin(printer.read_string(section, "dir_pin", ""));
        stepper.enable_pin = parse_sim_pin(printer.read_string(section, "enable_pin", ""));
        double rotation = read_number(printer, section, "rotation_distance", 0.0);
        double microsteps = read_number(printer, section, "microsteps", 16.0);
        double full_steps = read_number(printer, section, "full_steps_per_rotation", 200.0);
        double gear = gear_ratio(printer.read_string(section, "gear_ratio", ""));
        // Gearing makes each step smaller: 40 / (200 * 16 * 2) = 0.00625 for a 2:1 ratio. Without
        // a usable rotation distance the struct's default step stays.
        if (rotation > 0 && microsteps >= 1 && full_steps >= 1)
            stepper.step_distance = rotation / (full_steps * microsteps * gear);
        double endstop = read_number(printer, section, "position_endstop", 0.0);
        double minimum = read_number(printer, section, "position_min", 0.0);
        // Without a position_max the endstop is taken as the upper end of travel.
        double maximum = read_number(printer, section, "position_max", endstop);
        // The middle of the travel, so the axis has way to go in either direction before it homes:
        // 0 to 200 starts at 100.
        double default_start = (minimum + maximum) / 2.0;
        // A further stepper of an axis ("stepper_z1") starts where the first one does.
        for (const SimStepperSpec& earlier : machine->steppers)
            if (earlier.axis == axis && axis <= 2) {
                // Keeps the steppers of one axis level even when their own sections give no travel
                // range. It relies on the first stepper's section coming earlier in the list; a
                // start_position for this section still overrides it.
                default_start = earlier.start_position;
                break;
            }
        stepper.start_position = sim_number(simulator, section, "start_position", default_start);
        // NaN marks a Z stepper whose gantry position is not given, which 0 could not do because
        // it is a valid coordinate.
        if (axis == 2)
            stepper.gantry_x = sim_number(simulator, section, "gantry_x", NAN);
        machine->steppers.push_back(stepper);

        // Where the axis really stops. A switch_offset of 0.3 on an endstop configured at 0 puts
        // it at 0.3, while the printer goes on believing 0.
        const double hard_end = endstop + sim_number(simulator, section, "switch_offset", 0.0);
        // The end lies at the top when homing is set to the positive direction or the endstop is
        // in the upper half of the travel: with 0 to 200, an endstop at 200 is above the middle of
        // 100. The range test keeps an empty range from deciding this.
        const bool end_above = printer.read_bool(section, "homing_positive_dir", false) ||
                               (maximum > minimum && endstop > (minimum + maximum) / 2.0);
        const std::string driver = "tmc2209 " + section;
        // Only x, y and z steppers whose tmc2209 section names a diag pin can report a stall.
        if (axis <= 2 && printer.has_section(driver) && !printer.read_string(driver, "diag_pin", "").empty()) {
            SimStallSpec stall;
            stall.stepper = section;
            stall.uart_pin = parse_sim_pin(printer.read_string(driver, "uart_pin", ""));
            stall.address = static_cast<int>(read_number(printer, driver, "uart_address", 0.0));
            // The section name ties the stall to its driver. The select-pin pattern is copied
            // along with the UART pin and address, since drivers may share these two and differ
            // only in the selection.
            for (const SimTmcSpec& spec : machine->tmc_drivers)
                if (spec.section == driver)
                    stall.selection = spec.selection();
            stall.diag_pin = parse_sim_pin(printer.read_string(driver, "diag_pin", ""));
            stall.axis = axis;
            stall.hard_end = hard_end;
            stall.end_above = end_above;
            machine->stalls.push_back(stall);
        }

        // The stepper and any stall record are already stored at this point, so leaving early
        // below drops only the switch.
        std::string endstop_pin = printer.read_string(section, "endstop_pin", "");
        SimPin pin = parse_sim_pin(endstop_pin);
        if (pin.empty() || pin.chip == "probe" || axis > 2)
            continue;  // a probe standing in as endstop is the probe's switch
        SimSwitchSpec endstop_switch;
        endstop_switch.name = section;
        endstop_switch.pin = pin;
        endstop_switch.axis = axis;
        // The switch and the stall detector share one end position, so homing by either finds the
        // same place.
        endstop_switch.trigger_position = hard_end;
        endstop_switch.trigger_above = end_above;
        machine->switches.push_back(endstop_switch);
    }
}

// Non-delta kinematics need only their kind; the geometry fields keep their defaults.
void add_kinematics(const ConfigFile& printer, MachineDescription* machine)
{
    SimKinematics& kinematics = machine->kinematics;
    kinematics.kind = printer.read_string("printer", "kinematics", "cartesian");
    if (kinematics.kind != "delta")
        return;
    kinematics.delta_radius = read_number(printer, "printer", "delta_radius", 0.0);
    const char* towers[3] = {"stepper_a", "stepper_b", "stepper_c"};
    // The first tower's arm length serves as the default for the others, so a configuration may
    // give it once.
    double arm = read_number(printer, towers[0], "arm_length", 0.0);
    for (int i = 0; i < 3; ++i) {
        kinematics.arm_length[i] = read_number(printer, towers[i], "arm_length", arm);
        kinematics.angle[i] = read_number(printer, towers[i], "angle", kinematics.angle[i]);
    }
    // A tower's switch sits where its carriage stands with the effector at
    // the centre and at the tower's position_endstop: higher by the arm's rise.
    for (SimSwitchSpec& tower_switch : machine->switches) {
        int i = tower_switch.axis;
        if (tower_switch.name == "probe" || tower_switch.name == "bed_mesh_probe" || i < 0 || i > 2)
            continue;
        double rise = kinematics.arm_length[i] * kinematics.arm_length[i] -
                      kinematics.delta_radius * kinematics.delta_radius;
        tower_switch.trigger_position += std::sqrt(rise > 0 ? rise : 0.0);
        tower_switch.trigger_above = true;
    }
}

void add_probe(const ConfigFile& printer, const ConfigFile* simulator, MachineDescription* machine)
{
    // The Z probe and the bed-mesh probe: each section with a pin is a switch
    // of its own name.
    for (const char* section : {"probe", "bed_mesh_probe"}) {
        if (!printer.has_option(section, "pin"))
            continue;
        SimSwitchSpec probe;
        probe.name = section;
        probe.pin = parse_sim_pin(printer.read_string(section, "pin", ""));
        probe.axis = 2;
        // Unless the file says otherwise the probe closes the configured offset
        // above the bed, and touches where the configuration says it sits.
        double z_offset = read_number(printer, section, "z_offset", read_number(printer, "probe", "z_offset", 0.0));
        // A trigger_height replaces the whole sum. Without one, a z_offset of 2.0 and a
        // switch_offset of 0.1 trigger at 2.1. The bed-mesh probe borrows the z_offset of [probe]
        // when it has none itself.
        probe.trigger_position = sim_number(simulator, section, "trigger_height",
                                            z_offset + sim_number(simulator, section, "switch_offset", 0.0));
        // Setting the offset in the simulator's file places the probe somewhere other than the
        // printer assumes. Unlike z_offset, a missing x or y offset is not taken from [probe]; it
        // is 0.
        probe.x_offset = sim_number(simulator, section, "x_offset", read_number(printer, section, "x_offset", 0.0));
        probe.y_offset = sim_number(simulator, section, "y_offset", read_number(printer, section, "y_offset", 0.0));
        machine->switches.push_back(probe);
    }
}

// Without a simulator file the values are all 0 and there are no screws: a flat, level bed at
// height 0.
void add_bed(const ConfigFile* simulator, MachineDescription* machine)
{
    SimBedSurface& bed = machine->bed;
    bed.z = sim_number(simulator, "bed", "z", 0.0);
    bed.x_slope = sim_number(simulator, "bed", "x_slope", 0.0);
    bed.y_slope = sim_number(simulator, "bed", "y_slope", 0.0);
    bed.bump_x = sim_number(simulator, "bed", "bump_x", 0.0);
    bed.bump_y = sim_number(simulator, "bed", "bump_y", 0.0);
    bed.bump_radius = sim_number(simulator, "bed", "bump_radius", 0.0);
    bed.bump_height = sim_number(simulator, "bed", "bump_height", 0.0);
    // Screws are numbered from 1 without gaps, because the first missing number ends the search:
    // with screw1 and screw3 only screw1 is read. A null simulator ends the loop before its first
    // pass.
    for (int n = 1; simulator != nullptr; ++n) {
        const std::string text = simulator->read_string("bed", "screw" + std::to_string(n), "");
        if (text.empty())
            break;
        SimBedScrew screw;
        double* fields[3] = {&screw.x, &screw.y, &screw.height};
        const char* cursor = text.c_str();
        // Reads x, y and height in turn from text such as "10, 20, 0.1". When no number is left,
        // strtod gives 0 and does not advance, so "10, 20" yields a height of 0.
        for (double* field : fields) {
            char* end = nullptr;
            *field = std::strtod(cursor, &end);
            cursor = end;
            // Skips the separators so that the next strtod starts at a number; strtod itself would
            // stop at a comma.
            while (*cursor == ' ' || *cursor == ',')
                ++cursor;
        }
        bed.screws.push_back(screw);
    }
}

// Links are keyed by the bare device name, so "/dev/ttyUSB0" and "ttyUSB0" lead to the same entry.
std::string tty_of(const std::string& port)
{
    return port.rfind("/dev/", 0) == 0 ? port.substr(5) : port;
}

void add_tmc_drivers(const ConfigFile& printer, MachineDescription* machine)
{
    for (const std::string& section : printer.sections_with_prefix("tmc2209 ")) {
        SimTmcSpec driver;
        driver.section = section;
        driver.uart_pin = parse_sim_pin(printer.read_string(section, "uart_pin", ""));
        driver.address = static_cast<int>(read_number(printer, section, "uart_address", 0.0));
        std::string pins = printer.read_string(section, "select_pins", "");
        // The limit is inclusive, so an empty list and a trailing comma each take one more pass
        // with an empty piece, which is dropped below. The breaks at the last piece end the loop.
        for (size_t start = 0; start <= pins.size();) {
            size_t comma = pins.find(',', start);
            std::string piece = ConfigFile::trim(pins.substr(start, comma == std::string::npos ? std::string::npos
                                                                                               : comma - start));
            if (!piece.empty())
                driver.select_pins.push_back(parse_sim_pin(piece));
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
        machine->tmc_drivers.push_back(driver);
    }
}

// Maps each link's device name to the chip behind it. The main "mcu" section comes first and is
// tried even when the configuration does not contain it.
void add_links(const ConfigFile& printer, MachineDescription* machine)
{
    std::vector<std::string> sections{"mcu"};
    for (const std::string& section : printer.sections_with_prefix("mcu "))
        sections.push_back(section);
    for (const std::string& section : sections) {
        // Cuts the four characters of "mcu ", so "mcu rpi" becomes "rpi".
        std::string chip = section == "mcu" ? "mcu" : section.substr(4);
        std::string serial = printer.read_string(section, "serial", "");
        // A memory interface takes precedence over a serial port in the same section. A further
        // chip with neither gets no link at all; only the main one has a default port.
        if (!printer.read_string(section, "mem_interface", "").empty())
            machine->link_chips["ring"] = chip;
        else if (!serial.empty())
            machine->link_chips[tty_of(serial)] = chip;
        else if (section == "mcu")
            machine->link_chips["ttyACM0"] = chip;  // the port the printer tries first
    }
}

}  // namespace

// One character per select pin in configured order: a plain pin followed by an inverted one gives
// "10". Without select pins the text is empty.
std::string SimTmcSpec::selection() const
{
    std::string text;
    for (const SimPin& pin : select_pins)
        text += pin.invert ? '0' : '1';
    return text;
}

static void add_accelerometers(const ConfigFile& printer, const ConfigFile* simulator, MachineDescription* machine)
{
    for (const std::string& section : printer.sections_with_prefix("adxl345")) {
        SimAccelSpec spec;
        spec.name = section;
        const SimPin cs = parse_sim_pin(printer.read_string(section, "cs_pin", ""));
        // A chip-select pin without a chip leaves the spec's default chip in place.
        if (!cs.chip.empty())
            spec.chip = cs.chip;
        spec.cs_pin = cs.name;
        spec.spi_bus = printer.read_string(section, "spi_bus", "") == "spi1" ? 1 : 0;
        // Any type other than "lis2dw12" is treated as the adxl345, as is a missing one; likewise
        // any bus but "spi1" counts as bus 0.
        spec.type = printer.read_string(section, "adxl_type", "adxl345") == "lis2dw12" ? 2 : 1;
        machine->accelerometers.push_back(spec);
    }
    SimResonanceSpec& resonance = machine->resonance;
    const char* axes[3] = {"x", "y", "z"};
    for (size_t axis = 0; axis < 3; ++axis) {
        // The option name is put together from the axis letter, giving frequency_x, frequency_y
        // and frequency_z. The current value is passed as the fallback, so the struct's defaults
        // survive where the file is silent.
        resonance.frequency[axis] = sim_number(simulator, "resonance", std::string("frequency_") + axes[axis],
                                               resonance.frequency[axis]);
        resonance.damping[axis] =
            sim_number(simulator, "resonance", std::string("damping_") + axes[axis], resonance.damping[axis]);
    }
    resonance.noise = sim_number(simulator, "resonance", "noise", resonance.noise);
}

// Does no error reporting of its own. Drivers go before steppers because stalls look up their
// driver, and kinematics after them because it goes through the switches they added.
MachineDescription describe_machine(const ConfigFile& printer, const ConfigFile* simulator)
{
    MachineDescription machine;
    machine.ambient = sim_number(simulator, "machine", "ambient", 25.0);
    // One list of all printer sections is shared by the functions that pick theirs by name or
    // option.
    std::vector<std::string> sections = printer.sections_with_prefix("");
    add_heaters(printer, simulator, &machine, sections);
    add_fans(printer, simulator, &machine, sections);
    add_tmc_drivers(printer, &machine);
    add_steppers(printer, simulator, &machine, sections);
    add_kinematics(printer, &machine);
    add_probe(printer, simulator, &machine);
    add_bed(simulator, &machine);
    add_links(printer, &machine);
    add_accelerometers(printer, simulator, &machine);
    std::string extras_error;  // reported by load_machine_description
    machine.extras = describe_extras(printer, simulator, &extras_error);
    if (simulator != nullptr) {
        add_bus_devices(*simulator, &machine);
        // Faults are passed on as pairs of option name and raw text, without being interpreted
        // here.
        for (const std::string& option : simulator->get_option_names("faults"))
            machine.faults.emplace_back(option, simulator->read_string("faults", option, ""));
    }
    return machine;
}

// Returns false with *error set to the first problem found. The description may already be filled
// in by then, so callers should go by the return value.
bool load_machine_description(const std::string& simulator_file, MachineDescription* description,
                              std::string* error)
{
    ConfigFile printer(ConfigFile::USER_CONFIG);
    // The factory configuration is read only when the user's cannot be; the two are not merged.
    if (!printer.read()) {
        printer = ConfigFile(ConfigFile::FACTORY_USER_CONFIG);
        printer.read();  // neither file: a machine of nothing but the MCU
    }
    ConfigFile simulator(simulator_file);
    // A simulator file that does not exist is no error and leaves the machine on its defaults. One
    // that exists but cannot be read is an error.
    bool have_simulator = device_file_exists(simulator_file);
    if (have_simulator && !simulator.read()) {
        *error = "cannot read the machine file " + device_path(simulator_file);
        return false;
    }
    *description = describe_machine(printer, have_simulator ? &simulator : nullptr);
    std::string extras_error;
    // describe_machine drops the message about the extras, so they are described a second time
    // just to obtain it; the result itself is not needed.
    describe_extras(printer, have_simulator ? &simulator : nullptr, &extras_error);
    if (!extras_error.empty()) {
        *error = extras_error;
        return false;
    }
    // Each register text is tried on a throwaway device, so a malformed entry is reported at load
    // time together with its section name.
    for (const SimBusDeviceSpec& device : description->bus_devices) {
        SimBusDevice check;
        std::string why;
        if (!set_bus_registers(device.registers, &check, &why)) {
            *error = "machine file: [" + device.section + "] registers: " + why;
            return false;
        }
    }
    return true;
}
