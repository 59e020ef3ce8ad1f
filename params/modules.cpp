/*
 * Creates the parameter module and registers it and its two configuration files by name.
 */
#include "params/modules.h"

#include "host/config_file.h"
#include "host/printer.h"
#include "params/printer_para.h"

void load_printer_para(Printer& printer)
{
    // Must come first: the constructor sets the two pointers registered below.
    printer.register_module("printer_para", printer.make<Printer_para>(printer));
    printer.register_module("configfile", printer.configfile());
    printer.register_module("unmodifiable", printer.unmodifiable());
}

Printer_para* find_printer_para(const Printer& printer)
{
    return printer.lookup_module<Printer_para>("printer_para");
}
