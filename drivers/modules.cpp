/*
 * Makes the TMC2209 modules and keeps one set of UART buses per printer, which is looked up by
 * name and created on first demand.
 */
#include "drivers/modules.h"

#include "drivers/tmc2209.h"
#include "drivers/tmc_uart_buses.h"
#include "host/printer.h"

namespace {

const char* const BUSES_MODULE = "tmc_uart";

} // namespace

ModuleRef load_tmc2209(Printer& printer, const std::string& section)
{
    return printer.make<TMC2209>(printer, section);
}

std::vector<std::pair<std::string, TMC2209*>> find_tmc2209_drivers(const Printer& printer)
{
    return printer.lookup_modules<TMC2209>("tmc2209 ");
}

TMCUartBuses* find_tmc_uart_buses(const Printer& printer)
{
    return printer.lookup_module<TMCUartBuses>(BUSES_MODULE);
}

TMCUartBuses* make_tmc_uart_buses(Printer& printer)
{
    TMCUartBuses* buses = find_tmc_uart_buses(printer);
    if (buses == nullptr) {
        buses = printer.make<TMCUartBuses>(printer);
        // Registering under the name that the lookup uses lets the next call find this set;
        // otherwise each driver would make its own.
        printer.register_module(BUSES_MODULE, buses);
    }
    return buses;
}
