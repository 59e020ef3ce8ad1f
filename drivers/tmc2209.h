// The module of a "tmc2209 <stepper>" section: one TMC2209 stepper driver
// configured over its single-wire UART. The constructor composes the
// driver's register image from fixed values and the section's options and
// writes nothing; "open" writes the whole image once (framed by two
// DRV_STATUS reads), and the driver's G-code commands (SET_TMC_FIELD,
// INIT_TMC, SET_TMC_CURRENT, DUMP_TMC, each for its STEPPER) change fields
// and write them after the queued moves. With "diag_pin" the driver's stall
// output serves its stepper as a virtual endstop: around each homing move on
// it the driver holds its homing values (StealthChop at every speed,
// TCOOLTHRS for 1 mm/s, the homing currents and StallGuard threshold).
//
// Everything runs on the printer host thread; a register transfer blocks it
// until the firmware answered (or the wire's bound passed).
#pragma once

#include "drivers/tmc_current.h"
#include "drivers/tmc_register_fields.h"
#include "drivers/tmc_uart.h"
#include "drivers/tmc_uart_access.h"
#include "drivers/tmc_virtual_pin.h"

#include <cstdint>
#include <memory>
#include <string>

class GCodeCommand;
class HomingMoveEndstops;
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
    const std::string& name() const { return name_; }
    const std::string& stepper_name() const { return stepper_name_; }

    TMCRegisterFields& fields() { return fields_; }
    TMCUartAccess& access() { return *access_; }
    TMCCurrentControl& current() { return *current_; }
    TMCVirtualPinHelper& virtual_pin() { return *virtual_pin_; }
    TMCUartBus& bus() { return *bus_; }

    // The whole image: DRV_STATUS read, SLAVECONF, GCONF, every register in
    // name order, DRV_STATUS read. Nothing is written to a driver whose
    // status read fails every attempt (an error is logged).
    void write_all_registers(double print_time);
    // "open": writes the image at once (a stepper without an enable pin of
    // its own gets its chopper off until SET_TMC_FIELD sets toff).
    void handle_connect();

    int get_microsteps() const { return 256 >> fields_.get_field("mres"); }
    // 1023 - the driver's microstep counter.
    int get_phase();

    void cmd_SET_TMC_FIELD(GCodeCommand& command);
    void cmd_INIT_TMC(GCodeCommand& command);
    void cmd_SET_TMC_CURRENT(GCodeCommand& command);
    void cmd_DUMP_TMC(GCodeCommand& command);

    void handle_homing_move_begin(HomingMoveEndstops* move);
    void handle_homing_move_end(HomingMoveEndstops* move);

private:
    void register_commands();
    double queued_end_time();
    bool homes_on_stall(HomingMoveEndstops* move) const;
    void write_field(const std::string& field, int64_t value);

    Printer& printer_;
    std::string section_;
    std::string name_;
    std::string stepper_name_;
    TMCRegisterFields fields_;
    TMCUartBus* bus_ = nullptr;
    std::unique_ptr<TMCUartAccess> access_;
    std::unique_ptr<TMCCurrentControl> current_;
    std::unique_ptr<TMCVirtualPinHelper> virtual_pin_;
    int32_t saved_toff_ = -1;  // toff held back while the chopper is off; -1: none
    bool en_pwm_ = false;      // StealthChop configured (restored after homing)
    uint32_t pwmthrs_ = 0;     // the configured TPWMTHRS (restored after homing)
};
