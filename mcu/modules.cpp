#include "mcu/modules.h"

#include "host/printer.h"
#include "mcu/canbus_ids.h"
#include "mcu/mcu.h"
#include "mcu/mcu_clock_check.h"
#include "mcu/objects/pin_registry.h"
#include "mcu/objects/query_adc.h"

void* load_canbus_ids(Printer& printer, const std::string& section)
{
    return printer.modules.canbus_ids = printer.make<CanbusIds>(printer, section);
}

void* load_query_adc(Printer& printer, const std::string& section)
{
    return printer.modules.query_adc = printer.make<QueryADC>(printer, section);
}

void load_pins_and_mcus(Printer& printer)
{
    // Chips register with the pin registry as they are built, the MCUs first.
    printer.modules.pins = printer.make<PrinterPins>();
    printer.register_module("pins", printer.modules.pins);
    create_mcus(printer);
    start_mcu_clock_check(printer);
}
