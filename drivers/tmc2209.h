// The module of a "tmc2209 <stepper>" section: one TMC2209 stepper driver
// configured over its single-wire UART. The constructor composes the
// driver's register image from fixed values and the section's options and
// writes nothing; "open" writes the whole image once (framed by two
// DRV_STATUS reads), and the driver's G-code commands (SET_TMC_FIELD,
// INIT_TMC, SET_TMC_CURRENT, DUMP_TMC, each for its STEPPER) change fields
// and write them after the queued moves (TMCCommandHelper). With "diag_pin"
// the driver's stall output serves its stepper as a virtual endstop
// (TMCVirtualPinHelper).
//
// Everything runs on the printer host thread; a register transfer blocks it
// until the firmware answered (or the wire's bound passed).
#pragma once

#include "drivers/dsp_tmc_uart.h"
#include "drivers/tmc_command_helper.h"
#include "drivers/tmc_current.h"
#include "drivers/tmc_register_fields.h"
#include "drivers/tmc_virtual_pin.h"

#include <memory>
#include <string>

class Printer;

class TMC2209 {
public:
    static constexpr double DRIVER_CLOCK = 12000000.0;  // Hz
    static constexpr int MAX_ADDRESS = 3;

    // A section whose stepper section does not exist, or without "uart_pin",
    // is a ConfigError naming the section.
    TMC2209(Printer& printer, const std::string& section);
    TMC2209(const TMC2209&) = delete;
    TMC2209& operator=(const TMC2209&) = delete;

    const std::string& section() const { return section_; }
    // The last word of the section name: the STEPPER value of its commands.
    const std::string& name() const { return command_helper_->name(); }
    const std::string& stepper_name() const { return command_helper_->stepper_name(); }

    int get_microsteps() const { return microstep_helper_->get_microsteps(); }
    // 1023 - the driver's microstep counter.
    int get_phase() { return microstep_helper_->get_phase(); }

    TMCRegisterFields& fields() { return fields_; }
    DSP_TMC_uart& mcu_tmc() { return *mcu_tmc_; }
    TMCVirtualPinHelper& virtual_pin() { return *virtual_pin_; }
    TMCCurrentControl& current() { return *current_; }
    TMCCommandHelper& command_helper() { return *command_helper_; }
    TMCMicrostepHelper& microstep_helper() { return *microstep_helper_; }
    DSP_single_uart& bus() { return *bus_; }

private:
    std::string section_;
    TMCRegisterFields fields_;
    DSP_single_uart* bus_ = nullptr;
    std::unique_ptr<DSP_TMC_uart> mcu_tmc_;
    std::unique_ptr<TMCVirtualPinHelper> virtual_pin_;
    std::unique_ptr<TMCCurrentControl> current_;
    std::unique_ptr<TMCCommandHelper> command_helper_;
    std::unique_ptr<TMCMicrostepHelper> microstep_helper_;
};
