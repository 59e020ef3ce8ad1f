#include "jobs/modules.h"

#include "host/printer.h"
#include "jobs/print_stats.h"
#include "jobs/save_variables.h"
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
