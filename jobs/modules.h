// Factories of the print-job modules.
#pragma once

#include <string>

class Printer;

// The print statistics, built before any module of a section.
void load_print_stats(Printer& printer);
void* load_virtual_sdcard(Printer& printer, const std::string& section);
void* load_save_variables(Printer& printer, const std::string& section);
void* load_pause_resume(Printer& printer, const std::string& section);
void* load_idle_timeout(Printer& printer, const std::string& section);
void* load_tuning_tower(Printer& printer, const std::string& section);
void* load_statistics(Printer& printer, const std::string& section);
void* load_system_stats(Printer& printer, const std::string& section);
