// Factories of the temperature and fan modules, one a module-loader row.
#pragma once

#include <string>
#include <utility>
#include <vector>

class ModuleRef;
class HeaterCheck;
class Printer;
class PIDCalibrate;
class PrinterFan;
class PrinterFanGeneric;
class PrinterHeaterBed;
class PrinterHeaters;

ModuleRef load_fan(Printer& printer, const std::string& section);
ModuleRef load_heater_fan(Printer& printer, const std::string& section);
ModuleRef load_heaters(Printer& printer, const std::string& section);
ModuleRef load_heater_bed(Printer& printer, const std::string& section);
ModuleRef load_heater_check(Printer& printer, const std::string& section);
ModuleRef load_pid_calibrate(Printer& printer, const std::string& section);

// The modules of this folder as others find them; null while one does not exist.
PrinterHeaters* find_heaters(const Printer& printer);
PrinterHeaterBed* find_heater_bed(const Printer& printer);
PrinterFan* find_fan(const Printer& printer);
PIDCalibrate* find_pid_calibrate(const Printer& printer);
// The heater checks of the "verify_heater NAME" sections, in the order they were made.
std::vector<std::pair<std::string, HeaterCheck*>> find_heater_checks(const Printer& printer);
// The fans of the "fan_generic NAME" sections, in the order they were made.
std::vector<std::pair<std::string, PrinterFanGeneric*>> find_generic_fans(const Printer& printer);
