/*
 * Builds the print-job modules and finds them again by name, so callers can manage with the
 * forward declarations in the header. The section factories hand the new module back to their
 * caller, while the print statistics are registered on the spot. The finders keep no pointer: each
 * call asks the printer again.
 */
#include "jobs/modules.h"

#include "host/printer.h"
#include "jobs/idle_timeout.h"
#include "jobs/pause_resume.h"
#include "jobs/power_loss_snapshots.h"
#include "jobs/print_stats.h"
#include "jobs/save_variables.h"
#include "jobs/system_stats.h"
#include "jobs/tuning_tower.h"
#include "jobs/virtual_sd.h"

void load_print_stats(Printer& printer)
{
    // No section name is passed in, so the key is fixed here and must match the one in
    // find_print_stats.
    printer.register_module("print_stats", printer.make<PrintStats>(printer));
}

ModuleRef load_virtual_sdcard(Printer& printer, const std::string& section)
{
    return printer.make<VirtualSD>(printer, section);
}

ModuleRef load_save_variables(Printer& printer, const std::string& section)
{
    return printer.make<SaveVariables>(printer, section);
}

ModuleRef load_pause_resume(Printer& printer, const std::string& section)
{
    return printer.make<PauseResume>(printer, section);
}

ModuleRef load_idle_timeout(Printer& printer, const std::string& section)
{
    return printer.make<IdleTimeout>(printer, section);
}

ModuleRef load_tuning_tower(Printer& printer, const std::string& section)
{
    return printer.make<TuningTower>(printer, section);
}

ModuleRef load_statistics(Printer& printer, const std::string& section)
{
    return printer.make<PrinterStats>(printer, section);
}

ModuleRef load_system_stats(Printer& printer, const std::string& section)
{
    return printer.make<PrinterSysStats>(printer, section);
}

PrintStats* find_print_stats(const Printer& printer)
{
    return printer.lookup_module<PrintStats>("print_stats");
}

VirtualSD* find_virtual_sdcard(const Printer& printer)
{
    // PauseResume calls this right after create_module("virtual_sdcard") and keeps the result, so
    // the key must match that name.
    return printer.lookup_module<VirtualSD>("virtual_sdcard");
}

PauseResume* find_pause_resume(const Printer& printer)
{
    return printer.lookup_module<PauseResume>("pause_resume");
}

IdleTimeout* find_idle_timeout(const Printer& printer)
{
    return printer.lookup_module<IdleTimeout>("idle_timeout");
}

TuningTower* find_tuning_tower(const Printer& printer)
{
    return printer.lookup_module<TuningTower>("tuning_tower");
}

PrinterSysStats* find_system_stats(const Printer& printer)
{
    return printer.lookup_module<PrinterSysStats>("system_stats");
}

PrinterStats* find_statistics(const Printer& printer)
{
    // Easily confused with "print_stats": that key holds PrintStats, whose state the pause and
    // cancel code reads.
    return printer.lookup_module<PrinterStats>("statistics");
}

PowerLossSnapshots* find_power_loss_snapshots(const Printer& printer)
{
    // Looked up as the interface, so the concrete class is not needed here.
    return printer.lookup_module<PowerLossSnapshots>("break_save");
}
