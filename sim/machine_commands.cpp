/*
 * Turns one line of text into a query or a fault on the simulated machine and gives the answer
 * back as text. The first word selects the query and the rest of the line is its argument. A word
 * that matches no query is tried as a fault name, so faults need no entry of their own here.
 * Failures come back as text starting with "error", not as exceptions or codes.
 */
#include "sim/machine_commands.h"

#include "sim/sim_options.h"

#include <cstdio>
#include <sstream>
#include <vector>

// Looks the fault up in the command line's option table, so both places accept the same names and
// values. Only rows marked for run time are taken. On false, *error holds the reason; requests
// applied before the failing one stay in force.
bool apply_machine_fault(MachineModel& machine, const std::string& name, const std::string& value, double now,
                         std::string* error)
{
    // "open-sensor" and "--open-sensor" both end up as the second form, the one looked up in the
    // table.
    std::string option = name.rfind("--", 0) == 0 ? name : "--" + name;
    const SimOption* row = find_sim_option(option);
    if (row == nullptr || !row->run_time) {
        *error = "unknown machine fault " + name;
        return false;
    }
    // A scratch set of options: the row writes its requests here, and only the machine faults are
    // read back.
    SimOptions parsed;
    if (!row->apply(value, &parsed, error))
        return false;
    for (const MachineFaultRequest& request : parsed.machine_faults) {
        if (!machine.set_fault(request.fault, request.target, request.on, now, error))
            return false;
    }
    return true;
}

std::string run_machine_command(MachineModel& machine, const std::string& line, double now)
{
    // Split at the first blank only, so an argument may hold further blanks. Without a blank the
    // verb is the whole line, as substr takes npos to mean up to the end.
    size_t space = line.find(' ');
    std::string verb = line.substr(0, space);
    std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (verb == "status")
        return machine.status(now);
    if (verb == "temperature") {
        double celsius = 0;
        if (!machine.temperature(argument, now, &celsius))
            return "error no heater named " + argument;
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", celsius);
        return text;
    }
    if (verb == "steps") {
        // The stepper's step count (one up per step with its direction pin
        // high) and its carriage position at `now`.
        const SimStepperSpec* spec = machine.stepper_spec(argument);
        StepperTrack* track = machine.stepper_track_named(argument);
        if (spec == nullptr || track == nullptr)
            return "error no stepper named " + argument;
        char text[64];
        // Only axes 0 to 2 have a position to ask for; a stepper with a higher axis number reports
        // 0.
        std::snprintf(text, sizeof text, "%lld %.6f", static_cast<long long>(machine.stepper_count(argument, now)),
                      spec->axis < 3 ? machine.axis_position(spec->axis, now) : 0.0);
        return text;
    }
    if (verb == "gantry") {
        double first = 0.0, second = 0.0;
        if (!machine.gantry_ends(now, &first, &second))
            return "error the machine has no gantry on two Z steppers";
        char text[64];
        std::snprintf(text, sizeof text, "%.6f %.6f", first, second);
        return text;
    }
    if (verb == "driver-off-steps") {
        if (machine.stepper_spec(argument) == nullptr)
            return "error no stepper named " + argument;
        return std::to_string(machine.driver_off_steps(argument));
    }
    if (verb == "late-steps") {
        if (machine.stepper_spec(argument) == nullptr)
            return "error no stepper named " + argument;
        return std::to_string(machine.late_step_commands(argument));
    }
    if (verb == "driver-enabled") {
        if (machine.stepper_spec(argument) == nullptr)
            return "error no stepper named " + argument;
        return machine.driver_enabled(argument, now) ? "1" : "0";
    }
    if (verb == "tmc") {
        // "tmc PIN ADDRESS": what the TMC2209 at that address of the UART pin holds.
        size_t blank = argument.find(' ');
        const std::string pin = argument.substr(0, blank);
        const std::string address = blank == std::string::npos ? "" : argument.substr(blank + 1);
        // Checking for a single digit from 0 to 3 here means std::stoi below can neither throw nor
        // give an address out of range.
        if (pin.empty() || address.empty() || address.find_first_not_of("0123") != std::string::npos ||
            address.size() != 1)
            return "error tmc takes PIN ADDRESS (0 to 3)";
        // The chip is fixed to "mcu"; the command has no way to name another.
        std::string registers = machine.tmc_driver("mcu", pin, std::stoi(address));
        return registers.empty() ? "error no transfer reached the driver " + argument : registers;
    }
    if (verb == "accel-info" || verb == "accel-samples") {
        std::istringstream words(argument);
        std::string device;
        words >> device;
        SimAccelerometer* accelerometer = machine.accelerometer_on_spidev(device);
        if (accelerometer == nullptr)
            return "error no accelerometer on " + device;
        if (verb == "accel-info") {
            return "type=" + std::to_string(accelerometer->spec().type) +
                   " wrong_id=" + std::to_string(accelerometer->wrong_id ? 1 : 0) +
                   " silent=" + std::to_string(accelerometer->silent ? 1 : 0) +
                   " lossy=" + std::to_string(accelerometer->lossy ? 1 : 0);
        }
        double first_time = 0.0, period = 0.0;
        int count = 0;
        // The count is bounded before it sizes the buffer: at most 4096 samples, or 12288 values.
        // A missing or unreadable word fails the extraction and ends in the same error.
        if (!(words >> first_time >> period >> count) || count <= 0 || count > 4096 || period <= 0.0)
            return "error accel-samples takes DEVICE T0 PERIOD N";
        // Three values per sample, one for each chip axis.
        std::vector<int16_t> counts(static_cast<size_t>(count) * 3);
        accelerometer->samples(first_time, period, count, counts.data());
        std::string out;
        // Six characters a value is an estimate that saves regrowth; "-32768" and its blank take
        // seven, and the string then grows by itself.
        out.reserve(counts.size() * 6);
        for (int16_t value : counts) {
            if (!out.empty())
                out += ' ';
            out += std::to_string(value);
        }
        return out;
    }
    if (verb == "bltouch") {
        std::string status = machine.extras().probe_status(argument);
        return status.empty() ? "error no BLTouch probe named " + argument : status;
    }
    if (verb == "servo") {
        std::string status = machine.extras().servo_status(argument);
        return status.empty() ? "error no servo named " + argument : status;
    }
    if (verb == "spi-writes") {
        // "spi-writes [CHIP:]PIN": every write the SPI device behind that
        // chip select took, in hex ("-" for none yet).
        size_t colon = argument.find(':');
        // Without a colon the chip is "mcu"; "nozzle:PB7" asks chip "nozzle" for pin PB7.
        SimBusDevice* device = colon == std::string::npos
                                   ? machine.spi_device("mcu", argument)
                                   : machine.spi_device(argument.substr(0, colon), argument.substr(colon + 1));
        if (device == nullptr)
            return "error no SPI device behind " + argument;
        std::string out;
        // Two hex digits and the terminating zero fit, because the loop reads each byte as
        // unsigned: 0xff prints as "ff", with no sign extension.
        char hex[4];
        // Bytes of one write are joined and writes are separated by a blank, so 0a 1b followed by
        // 2c gives "0a1b 2c".
        for (const std::string& write : device->writes()) {
            if (!out.empty())
                out += ' ';
            for (unsigned char byte : write) {
                std::snprintf(hex, sizeof hex, "%02x", byte);
                out += hex;
            }
        }
        return out.empty() ? "-" : out;
    }
    if (verb == "accel-sent") {
        SimAccelerometer* accelerometer = machine.accelerometer_named(argument);
        if (accelerometer == nullptr)
            return "error no accelerometer named " + argument;
        return "samples=" + std::to_string(accelerometer->sent) + " sums=" +
               std::to_string(accelerometer->sent_sums[0]) + "," + std::to_string(accelerometer->sent_sums[1]) + "," +
               std::to_string(accelerometer->sent_sums[2]);
    }
    std::string error;
    // Tested before the fault lookup, so a blank line gets its own message and not one about an
    // unknown fault.
    if (verb.empty())
        return "error empty command";
    // "open-sensor extruder" arrives here as verb "open-sensor" with argument "extruder".
    if (!apply_machine_fault(machine, verb, argument, now, &error))
        return "error " + error;
    return "ok";
}
