#include "probing/modules.h"

#include "host/printer.h"
#include "probing/printer_homing.h"
#include "probing/query_endstops.h"
#include "probing/safe_z_homing.h"

void* load_homing(Printer& printer, const std::string& section)
{
    auto* homing = printer.make<PrinterHoming>(printer, section);
    printer.modules.homing = homing;
    return homing;
}

void* load_query_endstops(Printer& printer, const std::string& section)
{
    return printer.modules.query_endstops = printer.make<QueryEndstops>(printer, section);
}

void* load_safe_z_home(Printer& printer, const std::string& section)
{
    return printer.modules.safe_z_home = printer.make<SafeZHoming>(printer, section);
}
