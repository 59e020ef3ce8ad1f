#include "heaters/modules.h"

#include "heaters/pid_calibrate.h"
#include "heaters/printer_fan.h"
#include "heaters/printer_heater_fan.h"
#include "heaters/heater_check.h"
#include "heaters/printer_heater_bed.h"
#include "heaters/printer_heaters.h"
#include "host/printer.h"

void* load_fan(Printer& printer, const std::string& section)
{
    PrinterFan* fan = printer.make<PrinterFan>(printer, section);
    printer.modules.part_fan = &fan->fan;
    return printer.modules.fan = fan;
}

void* load_heater_fan(Printer& printer, const std::string& section)
{
    PrinterHeaterFan* fan = printer.make<PrinterHeaterFan>(printer, section);
    printer.modules.heater_fans.push_back(fan);
    return fan;
}

void* load_heaters(Printer& printer, const std::string&)
{
    return printer.modules.heaters = printer.make<PrinterHeaters>(printer);
}

void* load_heater_bed(Printer& printer, const std::string& section)
{
    return printer.modules.heater_bed = printer.make<PrinterHeaterBed>(printer, section);
}

void* load_heater_check(Printer& printer, const std::string& section)
{
    return printer.modules.heater_checks[section] = printer.make<HeaterCheck>(printer, section);
}

void* load_pid_calibrate(Printer& printer, const std::string& section)
{
    return printer.modules.pid_calibrate = printer.make<PIDCalibrate>(printer, section);
}
