// Factories of the printer host core's own modules, one a module-loader row.
#pragma once

#include <string>

class Printer;

void* load_gcode_move(Printer& printer, const std::string& section);
void* load_gcode_arcs(Printer& printer, const std::string& section);
void* load_command_controller(Printer& printer, const std::string& section);
