#include "jobs/modules.h"

#include "host/printer.h"
#include "jobs/idle_timeout.h"
#include "jobs/pause_resume.h"
#include "jobs/print_stats.h"
#include "jobs/save_variables.h"
#include "jobs/system_stats.h"
#include "jobs/tuning_tower.h"
#include "jobs/virtual_sd.h"

void load_print_stats(Printer& printer)
{
    printer.modules.print_stats = printer.make<PrintStats>(printer);
    printer.register_module("print_stats", printer.modules.print_stats);
}

void* load_virtual_sdcard(Printer& printer, const std::string& section)
{
    return printer.modules.virtual_sdcard = printer.make<VirtualSD>(printer, section);
}

void* load_save_variables(Printer& printer, const std::string& section)
{
    return printer.make<SaveVariables>(printer, section);
}

void* load_pause_resume(Printer& printer, const std::string& section)
{
    return printer.modules.pause_resume = printer.make<PauseResume>(printer, section);
}

void* load_idle_timeout(Printer& printer, const std::string& section)
{
    return printer.modules.idle_timeout = printer.make<IdleTimeout>(printer, section);
}

void* load_tuning_tower(Printer& printer, const std::string& section)
{
    return printer.modules.tuning_tower = printer.make<TuningTower>(printer, section);
}

void* load_statistics(Printer& printer, const std::string& section)
{
    return printer.modules.statistics = printer.make<PrinterStats>(printer, section);
}

void* load_system_stats(Printer& printer, const std::string& section)
{
    return printer.modules.system_stats = printer.make<PrinterSysStats>(printer, section);
}
