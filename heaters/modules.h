// Factories of the temperature and fan modules, one a module-loader row.
#pragma once

#include <string>

class Printer;

void* load_fan(Printer& printer, const std::string& section);
void* load_heater_fan(Printer& printer, const std::string& section);
void* load_heaters(Printer& printer, const std::string& section);
void* load_heater_bed(Printer& printer, const std::string& section);
void* load_heater_check(Printer& printer, const std::string& section);
void* load_pid_calibrate(Printer& printer, const std::string& section);
