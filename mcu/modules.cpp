/*
 * Builds the pin registry and the MCUs at start-up, makes the two section modules on request, and
 * looks each of them up again by its module name, so the names used here must match those they are
 * registered under.
 */
#include "mcu/modules.h"

#include "host/printer.h"
#include "mcu/canbus_ids.h"
#include "mcu/mcu.h"
#include "mcu/mcu_clock_check.h"
#include "mcu/objects/pin_registry.h"
#include "mcu/objects/query_adc.h"

ModuleRef load_canbus_ids(Printer& printer, const std::string& section)
{
    return printer.make<CanbusIds>(printer, section);
}

ModuleRef load_query_adc(Printer& printer, const std::string& section)
{
    return printer.make<QueryADC>(printer, section);
}

void load_pins_and_mcus(Printer& printer)
{
    // Chips register with the pin registry as they are built, the MCUs first.
    printer.register_module("pins", printer.make<PrinterPins>());
    // The registry must already be registered here, because the chips enter themselves in it while
    // they are built.
    create_mcus(printer);
    start_mcu_clock_check(printer);
}

MCU* find_mcu(const Printer& printer)
{
    return printer.lookup_module<MCU>("mcu");
}

PrinterPins* find_pins(const Printer& printer)
{
    return printer.lookup_module<PrinterPins>("pins");
}

CanbusIds* find_canbus_ids(const Printer& printer)
{
    return printer.lookup_module<CanbusIds>("canbus_ids");
}

QueryADC* find_query_adc(const Printer& printer)
{
    return printer.lookup_module<QueryADC>("query_adc");
}

std::vector<std::pair<std::string, MCU*>> find_secondary_mcus(const Printer& printer)
{
    // The trailing space leaves out the plain "mcu" module, which find_mcu returns.
    return printer.lookup_modules<MCU>("mcu ");
}
