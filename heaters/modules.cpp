#include "heaters/modules.h"

#include "heaters/fan.h"
#include "host/printer.h"

void* load_fan(Printer& printer, const std::string& section)
{
    PrinterFan* fan = printer.make<PrinterFan>(printer, section);
    printer.modules.part_fan = &fan->fan;
    return printer.modules.fan = fan;
}
