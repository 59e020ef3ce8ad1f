// Factories of the printer host core's own modules, one a module-loader row.
#pragma once

#include <string>

class ModuleRef;
class Printer;

ModuleRef load_gcode_move(Printer& printer, const std::string& section);
ModuleRef load_gcode_arcs(Printer& printer, const std::string& section);
ModuleRef load_command_controller(Printer& printer, const std::string& section);
