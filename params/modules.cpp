#include "params/modules.h"

#include "host/printer.h"
#include "params/printer_para.h"

void load_printer_para(Printer& printer)
{
    printer.modules.printer_para = printer.make<Printer_para>(printer);
    printer.register_module("configfile", printer.modules.configfile);
    printer.register_module("unmodifiable", printer.modules.unmodifiable);
}
