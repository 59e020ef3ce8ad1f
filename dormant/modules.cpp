#include "dormant/modules.h"

#include "dormant/break_save.h"
#include "host/printer.h"
#include "jobs/modules.h"

ModuleRef load_break_save(Printer& printer, const std::string& section)
{
    // Registered as the print jobs' interface: they reach it by that type.
    PowerLossSnapshots* module = printer.make<BreakSave>(printer, section);
    return module;
}

const std::vector<ModuleLoaderEntry>& dormant_module_table()
{
    static const std::vector<ModuleLoaderEntry> table = {
        {"break_save", load_break_save},
    };
    return table;
}

BreakSave* find_break_save(const Printer& printer)
{
    return dynamic_cast<BreakSave*>(find_power_loss_snapshots(printer));
}
