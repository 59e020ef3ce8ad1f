/*
 * Each factory has the printer make one module, from its configuration section where it has one,
 * and returns it to the loader as a ModuleRef; the finders fetch such modules later by section
 * name. Nothing is kept here: a finder asks the printer on each call, so its answer depends on
 * what has been made by then.
 */
#include "heaters/modules.h"

#include "heaters/pid_calibrate.h"
#include "heaters/printer_fan.h"
#include "heaters/printer_fan_generic.h"
#include "heaters/printer_heater_fan.h"
#include "heaters/heater_check.h"
#include "heaters/printer_heater_bed.h"
#include "heaters/printer_heaters.h"
#include "host/printer.h"

ModuleRef load_fan(Printer& printer, const std::string& section)
{
    PrinterFan* fan = printer.make<PrinterFan>(printer, section);
    // The printer also gets a pointer to the Fan inside the module, so the module must stay alive
    // for as long as that pointer is used.
    printer.set_part_fan(&fan->fan);
    return fan;
}

ModuleRef load_heater_fan(Printer& printer, const std::string& section)
{
    PrinterHeaterFan* fan = printer.make<PrinterHeaterFan>(printer, section);
    return fan;
}

ModuleRef load_heaters(Printer& printer, const std::string&)
{
    return printer.make<PrinterHeaters>(printer);
}

ModuleRef load_heater_bed(Printer& printer, const std::string& section)
{
    return printer.make<PrinterHeaterBed>(printer, section);
}

ModuleRef load_heater_check(Printer& printer, const std::string& section)
{
    return printer.make<HeaterCheck>(printer, section);
}

ModuleRef load_pid_calibrate(Printer& printer, const std::string& section)
{
    return printer.make<PIDCalibrate>(printer, section);
}

PrinterHeaters* find_heaters(const Printer& printer)
{
    return printer.lookup_module<PrinterHeaters>("heaters");
}

PrinterHeaterBed* find_heater_bed(const Printer& printer)
{
    return printer.lookup_module<PrinterHeaterBed>("heater_bed");
}

PrinterFan* find_fan(const Printer& printer)
{
    return printer.lookup_module<PrinterFan>("fan");
}

PIDCalibrate* find_pid_calibrate(const Printer& printer)
{
    return printer.lookup_module<PIDCalibrate>("pid_calibrate");
}

std::vector<std::pair<std::string, HeaterCheck*>> find_heater_checks(const Printer& printer)
{
    // The blank at the end is part of the prefix: the sections meant carry a name after it.
    return printer.lookup_modules<HeaterCheck>("verify_heater ");
}

std::vector<std::pair<std::string, PrinterFanGeneric*>> find_generic_fans(const Printer& printer)
{
    return printer.lookup_modules<PrinterFanGeneric>("fan_generic ");
}
