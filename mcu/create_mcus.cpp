// The MCUs of the configuration.
#include "host/config_file.h"
#include "host/printer.h"
#include "mcu/main_clock_sync.h"
#include "mcu/mcu.h"
#include "mcu/secondary_sync.h"

void create_mcus(Printer& printer)
{
    // Each clock sync is made before its MCU, so it outlives the MCU's link.
    auto* main_sync = printer.make<ClockSyncMain>();
    MCU* main_mcu = printer.make<MCU>(printer, "mcu", *main_sync);
    printer.modules.mcu = main_mcu;
    printer.register_module("mcu", main_mcu);
    for (const std::string& section : printer.modules.configfile->sections_with_prefix("mcu ")) {
        auto* sync = printer.make<SecondarySync>(*main_sync);
        MCU* mcu = printer.make<MCU>(printer, section, *sync);
        printer.modules.mcus[section] = mcu;
        printer.register_module(section, mcu);
    }
}

MCU* mcu_by_name(Printer& printer, const std::string& name)
{
    if (name == "mcu")
        return printer.modules.mcu;
    auto found = printer.modules.mcus.find("mcu " + name);
    return found != printer.modules.mcus.end() ? found->second : nullptr;
}
