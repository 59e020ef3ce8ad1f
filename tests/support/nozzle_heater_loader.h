// The printer's module table with a row for the "extruder" section that
// builds only its heater, through the heater registry: for tests of the
// nozzle heater on a host without the extruder module. Header only: the
// test programs that use it link the heaters and the app library.
#pragma once

#include "app/module_table.h"
#include "heaters/printer_heaters.h"
#include "host/module_loader.h"
#include "host/printer.h"

#include <string>

inline void* load_nozzle_heater_only(Printer& printer, const std::string& section)
{
    auto* heaters = static_cast<PrinterHeaters*>(printer.create_module("heaters"));
    return heaters->create_heater(section, "T0");
}

inline const ModuleLoader& nozzle_heater_module_loader()
{
    static const ModuleLoader loader = [] {
        ModuleLoader table = printer_module_loader();
        table.entries.push_back({"extruder", load_nozzle_heater_only});
        return table;
    }();
    return loader;
}
