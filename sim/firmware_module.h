// How the simulated firmware is put together: the protocol core
// (FirmwareHandler) decodes the host's messages and runs, for each, the
// command registered under its message name by one of its modules. A module
// serves one area of the firmware (the base commands, outputs, ADC inputs;
// steppers and endstops later) and reaches the core through FirmwareContext:
// the clock, answers and reports, the configuration state, the shutdown state
// and the simulated machine.
#pragma once

#include "mcu/parse_result.h"
#include "sim/machine/machine_model.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class FirmwareContext {
public:
    virtual ~FirmwareContext() = default;

    // Host time of the message being handled (or of the current tick).
    virtual double now() const = 0;
    // The MCU clock now, and a 32-bit clock from the host extended around it.
    virtual uint64_t clock() const = 0;
    virtual uint64_t extend_clock32(uint32_t clock32) const = 0;
    virtual double clock_freq() const = 0;
    // Seconds since the first "12" the firmware received (negative before it);
    // injected faults are timed by it.
    virtual double session_time() const = 0;
    // The host time at which the clock reads `clock`.
    virtual double time_at(uint64_t clock) const = 0;

    // The machine the firmware drives, the chip of it this firmware plays
    // ("mcu" or a further MCU's name), and the pin names of pin numbers.
    virtual MachineModel& machine() = 0;
    virtual const std::string& chip() const = 0;
    virtual std::string pin_name(uint32_t number) const = 0;
    // Full scale of a hardware PWM value, and of one ADC sample.
    virtual double pwm_scale() const = 0;
    virtual double adc_max() const = 0;

    // Answers the message being handled (a command text of the dictionary).
    virtual void answer(const std::string& text) = 0;
    // Sends a message of the firmware's own (a report) at once.
    virtual void report(const std::string& text) = 0;
    // Answers with a message that carries byte strings: `text` holds the
    // other parameters, `byte_strings` the byte strings' raw values in format
    // order, so no data byte is read as text. The answer leaves `delay`
    // seconds after the message (the time the firmware's work takes).
    virtual void answer_bytes(const std::string& text, const std::vector<std::string>& byte_strings,
                              double delay = 0.0) = 0;
    // Sends a report that carries byte strings (as answer_bytes) at once.
    virtual void report_bytes(const std::string& text, const std::vector<std::string>& byte_strings) = 0;

    // The configuration: "18" starts one with its object count, "02" ends it
    // with the host's checksum.
    virtual void begin_configuration(uint32_t object_count) = 0;
    virtual void finish_configuration(uint32_t checksum) = 0;
    virtual bool configured() const = 0;
    virtual uint32_t config_checksum() const = 0;
    virtual uint32_t object_count() const = 0;

    // Enters the shutdown state once (outputs to their shutdown values,
    // motion stopped, every module told); with `send_report` the firmware
    // reports it to the host ("68" with the clock and the reason).
    virtual void enter_shutdown(uint16_t reason, bool send_report) = 0;
    virtual bool is_shutdown() const = 0;
    virtual uint16_t shutdown_reason() const = 0;
};

// Reasons the simulated firmware gives for its shutdown ("sid").
enum SimShutdownReason : uint16_t {
    SIM_SHUTDOWN_EMERGENCY_STOP = 1,  // the host's "36"
    SIM_SHUTDOWN_INJECTED = 2,        // the test's --shutdown-after
    SIM_SHUTDOWN_MAX_HOLD = 3,        // an output held a value past its maximum hold time
    SIM_SHUTDOWN_ADC_RANGE = 4,       // an analog input read outside its range too often
    SIM_SHUTDOWN_TIMER_TOO_CLOSE = 5, // a step command whose first step's clock had passed
    SIM_SHUTDOWN_MOVE_QUEUE_FULL = 6, // more step commands waiting than the move queue's slots
    SIM_SHUTDOWN_RESET_ACTIVE = 7,    // a stepper's step clock reset while it still had steps to do
    SIM_SHUTDOWN_DRIVER_OFF = 8,      // a stepper stepped while its driver's enable output was off
};

struct FirmwareCommand {
    std::function<void(const ParseResult& message, FirmwareContext& firmware)> run;
    // Served in the shutdown state too (queries); other commands are then
    // refused with a "67" report.
    bool in_shutdown = false;
};

using FirmwareCommandTable = std::map<std::string, FirmwareCommand>;

class FirmwareModule {
public:
    virtual ~FirmwareModule() = default;
    // Registers the commands the module serves under their message names.
    virtual void add_commands(FirmwareCommandTable& table) = 0;
    // A new configuration starts ("18"): forget the configured objects.
    virtual void on_new_configuration(FirmwareContext& firmware) { (void)firmware; }
    // The firmware entered its shutdown state.
    virtual void on_shutdown(FirmwareContext& firmware) { (void)firmware; }
    // About every 10 ms, for timed work (scheduled outputs, sampling, reports).
    virtual void on_tick(FirmwareContext& firmware) { (void)firmware; }
    // What the module did, for the line printed when the simulator stops ("": nothing).
    virtual std::string summary() const { return ""; }
};
