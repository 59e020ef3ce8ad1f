// The virtual endstop pin of a TMC stepper driver: a pin chip named after the
// driver ("tmc2209_stepper_x" for the section "tmc2209 stepper_x") whose
// endstop is an ordinary MCU endstop on the pin wired to the driver's DIAG
// output (option "diag_pin" of the driver's section). A stepper rail asks for
// it with a description such as "tmc2209_stepper_x:virtrual_endstop".
// Around each homing move on that endstop the driver holds its homing values
// (StealthChop at every speed, TCOOLTHRS for 1 mm/s, the homing currents and
// StallGuard threshold), and its configured ones after it.
#pragma once

#include "drivers/dsp_tmc.h"
#include "drivers/tmc_current.h"
#include "drivers/tmc_register_fields.h"
#include "mcu/mcu_chip.h"

#include <cstdint>
#include <string>

class HomingMoveEndstops;
class Printer;

class TMCVirtualPinHelper : public McuChip {
public:
    // Reads "diag_pin", registers the chip with the printer's pin registry
    // and the homing hooks with the printer's events.
    TMCVirtualPinHelper(Printer& printer, const std::string& section_name, DSP_TMC& mcu_tmc,
                        TMCRegisterFields& fields, TMCCurrentControl& current);

    // "endstop" with a diag_pin gives the MCU endstop on that pin (created
    // through the pin registry, so the DIAG pin is checked and registered like
    // any other) and keeps the StealthChop settings that homing suspends;
    // anything else gives null.
    void* make_pin_object(const std::string& type, const PinParams& params) override;
    // The pin name of a request is not examined.
    bool has_pin(const std::string& /*pin*/) const override { return true; }

    // Both do nothing unless the move homes on this driver's endstop.
    void handle_homing_move_begin(HomingMoveEndstops* move);
    void handle_homing_move_end(HomingMoveEndstops* move);

    // The first word of the section name, "_", its last word.
    const std::string& chip_name() const { return chip_name_; }
    // The endstop handed out; null before.
    void* mcu_endstop() const { return mcu_endstop_; }

private:
    bool homes_on_stall(HomingMoveEndstops* move) const;
    // Sets the field in the image and writes its register at once.
    void write_field(const std::string& field, int64_t value);

    Printer& printer_;
    DSP_TMC& mcu_tmc_;
    TMCRegisterFields& fields_;
    std::string section_name_;
    std::string chip_name_;
    std::string diag_pin_;
    void* mcu_endstop_ = nullptr;
    TMCCurrentControl& current_;
    bool en_pwm_ = false;   // StealthChop configured (restored after homing)
    uint32_t pwmthrs_ = 0;  // the configured TPWMTHRS (restored after homing)
};
