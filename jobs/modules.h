// Factories of the print-job modules.
#pragma once

#include <string>

class ModuleRef;
class Printer;
class IdleTimeout;
class PauseResume;
class PowerLossSnapshots;
class PrintStats;
class PrinterStats;
class PrinterSysStats;
class TuningTower;
class VirtualSD;

// The print statistics, built before any module of a section.
void load_print_stats(Printer& printer);
ModuleRef load_virtual_sdcard(Printer& printer, const std::string& section);
ModuleRef load_save_variables(Printer& printer, const std::string& section);
ModuleRef load_pause_resume(Printer& printer, const std::string& section);
ModuleRef load_idle_timeout(Printer& printer, const std::string& section);
ModuleRef load_tuning_tower(Printer& printer, const std::string& section);
ModuleRef load_statistics(Printer& printer, const std::string& section);
ModuleRef load_system_stats(Printer& printer, const std::string& section);

// The modules of this folder as others find them; null while one does not exist.
PrintStats* find_print_stats(const Printer& printer);
VirtualSD* find_virtual_sdcard(const Printer& printer);
PauseResume* find_pause_resume(const Printer& printer);
IdleTimeout* find_idle_timeout(const Printer& printer);
TuningTower* find_tuning_tower(const Printer& printer);
PrinterSysStats* find_system_stats(const Printer& printer);
PrinterStats* find_statistics(const Printer& printer);
// The power-loss snapshot module, when one exists ("break_save").
PowerLossSnapshots* find_power_loss_snapshots(const Printer& printer);
