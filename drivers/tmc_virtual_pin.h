// The virtual endstop pin of a TMC stepper driver: a pin chip named after the
// driver ("tmc2209_stepper_x" for the section "tmc2209 stepper_x") whose
// endstop is an ordinary MCU endstop on the pin wired to the driver's DIAG
// output (option "diag_pin" of the driver's section). A stepper rail asks for
// it with a description such as "tmc2209_stepper_x:virtrual_endstop".
#pragma once

#include "mcu/mcu_chip.h"

#include <string>

class Printer;

class TMCVirtualPinHelper : public McuChip {
public:
    // Reads "diag_pin" and registers the chip with the printer's pin registry.
    TMCVirtualPinHelper(Printer& printer, const std::string& section_name);

    // "endstop" with a diag_pin gives the MCU endstop on that pin (created
    // through the pin registry, so the DIAG pin is checked and registered like
    // any other); anything else gives null.
    void* make_pin_object(const std::string& type, const PinParams& params) override;
    // The pin name of a request is not examined.
    bool has_pin(const std::string& /*pin*/) const override { return true; }

    // The first word of the section name, "_", its last word.
    const std::string& chip_name() const { return chip_name_; }
    // The endstop handed out; null before.
    void* mcu_endstop() const { return mcu_endstop_; }

private:
    Printer& printer_;
    std::string section_name_;
    std::string chip_name_;
    std::string diag_pin_;
    void* mcu_endstop_ = nullptr;
};
