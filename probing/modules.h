// Loaders of the homing and probing modules.
#pragma once

#include <string>

class Printer;

void* load_homing(Printer& printer, const std::string& section);
void* load_query_endstops(Printer& printer, const std::string& section);
void* load_safe_z_home(Printer& printer, const std::string& section);
