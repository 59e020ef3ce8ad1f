#include "drivers/tmc_virtual_pin.h"

#include "host/config_file.h"
#include "host/printer.h"
#include "mcu/modules.h"
#include "platform/string_helpers.h"
#include "mcu/objects/pin_registry.h"

#include <vector>

namespace {

std::string virtual_chip_name(const std::string& section_name)
{
    std::vector<std::string> words = string_split(section_name, " ");
    if (words.empty())
        return "_";
    return words.front() + "_" + words.back();
}

} // namespace

TMCVirtualPinHelper::TMCVirtualPinHelper(Printer& printer, const std::string& section_name)
    : printer_(printer), section_name_(section_name), chip_name_(virtual_chip_name(section_name))
{
    diag_pin_ = printer_.configfile()->read_string(section_name_, "diag_pin", "");
    find_pins(printer_)->add_chip(chip_name_, this);
}

void* TMCVirtualPinHelper::make_pin_object(const std::string& type, const PinParams& /*params*/)
{
    if (type != "endstop" || diag_pin_.empty())
        return nullptr;
    mcu_endstop_ = find_pins(printer_)->create_pin("endstop", diag_pin_, section_name_, "diag_pin");
    return mcu_endstop_;
}
