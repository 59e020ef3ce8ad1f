#include "probing/modules.h"

#include "host/printer.h"
#include "probing/printer_homing.h"
#include "probing/query_endstops.h"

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
