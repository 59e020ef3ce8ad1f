#include "dormant/modules.h"

#include "dormant/break_save.h"
#include "host/printer.h"

BreakSave* find_break_save(const Printer& printer)
{
    return printer.lookup_module<BreakSave>("break_save");
}
