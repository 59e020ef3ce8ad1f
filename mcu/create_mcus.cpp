// The MCUs of the configuration.
#include "host/config_error.h"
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
    printer.register_module("mcu", main_mcu);
    bool shared_memory_taken = main_mcu->link_kind() == MCU::LINK_DSP;
    for (const std::string& section : printer.configfile()->sections_with_prefix("mcu ")) {
        auto* sync = printer.make<SecondarySync>(*main_sync);
        MCU* mcu = printer.make<MCU>(printer, section, *sync);
        // There is one shared-memory link: a second MCU on it would tear it
        // down under the first when it sets it up.
        if (mcu->link_kind() == MCU::LINK_DSP) {
            if (shared_memory_taken)
                throw ConfigError(section, "mem_interface",
                                  config_error_text(section, "mem_interface",
                                                    "is set in a second MCU section: only one MCU can use the "
                                                    "shared-memory link"));
            shared_memory_taken = true;
        }
        printer.register_module(section, mcu);
    }
}

MCU* mcu_by_name(Printer& printer, const std::string& name)
{
    return printer.lookup_module<MCU>(name == "mcu" ? name : "mcu " + name);
}
