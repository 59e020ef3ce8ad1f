// The modules of this folder: how the others find them, and the table that
// builds them. The default module table never names them: the process entry
// adds this table only when a test fixture asks for it.
#pragma once

#include "host/module_loader.h"

#include <string>
#include <vector>

class Printer;
class BreakSave;
class ModuleRef;

ModuleRef load_break_save(Printer& printer, const std::string& section);
// "bltouch": the probe endstop and the probe module over it.
ModuleRef load_bltouch(Printer& printer, const std::string& section);
ModuleRef load_manual_stepper(Printer& printer, const std::string& section);
ModuleRef load_motion_report(Printer& printer, const std::string& section);
ModuleRef load_servo(Printer& printer, const std::string& section);
ModuleRef load_spi_digipot(Printer& printer, const std::string& section);
ModuleRef load_adc_scaled(Printer& printer, const std::string& section);
ModuleRef load_filament_width_sensor(Printer& printer, const std::string& section);

// The dormant modules by the first word of their section, for the loader.
const std::vector<ModuleLoaderEntry>& dormant_module_table();

// The modules of this folder as others find them; null while one does not exist.
BreakSave* find_break_save(const Printer& printer);
