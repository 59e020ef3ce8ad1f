#include "dormant/modules.h"

#include "dormant/break_save.h"
#include "host/printer.h"
#include "jobs/modules.h"

BreakSave* find_break_save(const Printer& printer)
{
    return dynamic_cast<BreakSave*>(find_power_loss_snapshots(printer));
}
