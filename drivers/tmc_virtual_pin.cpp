/*
 * Lets a stepper driver's stall output serve as an endstop, and switches the driver's registers
 * and currents around homing moves that use it. The constructor registers the chip and two event
 * handlers; make_pin_object() later creates the endstop and saves two register fields. The begin
 * and end handlers look for that endstop among the move's own, so neither touches the driver until
 * one was made.
 */
#include "drivers/tmc_virtual_pin.h"

#include "host/config_file.h"
#include "host/homing.h"
#include "host/printer.h"
#include "mcu/modules.h"
#include "mcu/objects/pin_registry.h"
#include "platform/string_helpers.h"

#include <algorithm>
#include <vector>

namespace {

// The middle words are dropped, so "a b c" and "a c" share the name "a_c"; a lone "a" gives "a_a".
std::string virtual_chip_name(const std::string& section_name)
{
    std::vector<std::string> words = string_split(section_name, " ");
    if (words.empty())
        return "_";
    return words.front() + "_" + words.back();
}

} // namespace

TMCVirtualPinHelper::TMCVirtualPinHelper(Printer& printer, const std::string& section_name, DSP_TMC& mcu_tmc,
                                         TMCRegisterFields& fields, TMCCurrentControl& current)
    : printer_(printer),
      mcu_tmc_(mcu_tmc),
      fields_(fields),
      section_name_(section_name),
      chip_name_(virtual_chip_name(section_name)),
      current_(current)
{
    diag_pin_ = printer_.configfile()->read_string(section_name_, "diag_pin", "");
    find_pins(printer_)->add_chip(chip_name_, this);
    // The registry and these handlers hold this object's address, so it must outlive their use of
    // it.
    printer_.on_event_with<HomingMoveEndstops*>("homing:homing_move_begin" + section_name_,
                                                [this](HomingMoveEndstops* move) { handle_homing_move_begin(move); });
    printer_.on_event_with<HomingMoveEndstops*>("homing:homing_move_end" + section_name_,
                                                [this](HomingMoveEndstops* move) { handle_homing_move_end(move); });
}

void* TMCVirtualPinHelper::make_pin_object(const std::string& type, const PinParams& /*params*/)
{
    if (type != "endstop" || diag_pin_.empty())
        return nullptr;
    // The rails make their endstops after every module was built and before
    // anything can change the image: these are the configured values.
    en_pwm_ = fields_.get_field("en_spreadcycle") == 0;
    pwmthrs_ = static_cast<uint32_t>(fields_.get_field("tpwmthrs"));
    // A repeated request replaces the pointer, and homing moves are then matched against the
    // newest endstop.
    mcu_endstop_ = find_pins(printer_)->create_pin("endstop", diag_pin_, section_name_, "diag_pin");
    return mcu_endstop_;
}

bool TMCVirtualPinHelper::homes_on_stall(HomingMoveEndstops* move) const
{
    if (mcu_endstop_ == nullptr || move == nullptr)
        return false;
    std::vector<DSP_limit*> endstops = move->endstops();
    return std::find(endstops.begin(), endstops.end(), static_cast<DSP_limit*>(mcu_endstop_)) != endstops.end();
}

void TMCVirtualPinHelper::write_field(const std::string& field, int64_t value)
{
    // The value set_field() returns is what goes out, to the register lookup_register() names for
    // the field.
    mcu_tmc_.set_register(fields_.lookup_register(field), fields_.set_field(field, value), DSP_TMC::NO_TIME);
}

void TMCVirtualPinHelper::handle_homing_move_begin(HomingMoveEndstops* move)
{
    if (!homes_on_stall(move))
        return;
    write_field("tpwmthrs", 0);
    write_field("en_spreadcycle", 0);
    write_field("TCOOLTHRS", tmc_current::threshold_value(fields_.threshold_scale, 1.0));
    current_.set_current(fields_.home_run_current, fields_.home_hold_current, DSP_TMC::NO_TIME);
    write_field("sgthrs", fields_.homing_sgthrs);
}

void TMCVirtualPinHelper::handle_homing_move_end(HomingMoveEndstops* move)
{
    if (!homes_on_stall(move))
        return;
    write_field("tpwmthrs", pwmthrs_);
    // en_pwm_ is the inverse of the register field: a configured en_spreadcycle of 0 was saved as
    // true and writes 0 back.
    write_field("en_spreadcycle", en_pwm_ ? 0 : 1);
    // TCOOLTHRS and, below, sgthrs go to 0, as neither was saved beforehand.
    write_field("TCOOLTHRS", 0);
    current_.set_current(fields_.run_current, fields_.hold_current, DSP_TMC::NO_TIME);
    write_field("sgthrs", 0);
}
