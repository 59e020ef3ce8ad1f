#include "motion/modules.h"

#include "host/printer.h"
#include "motion/printer_extruder.h"
#include "motion/toolhead.h"

void load_toolhead(Printer& printer)
{
    if (printer.modules.toolhead == nullptr) {
        ToolHead* toolhead = printer.make<ToolHead>(printer, "printer");
        printer.modules.toolhead = toolhead;
        printer.register_module("toolhead", toolhead);
    }
    printer.modules.toolhead->create_kinematics("printer");
    // The extruders take their default limits from the tool head; a test's
    // stand-in tool head keeps none.
    if (dynamic_cast<ToolHead*>(printer.modules.toolhead) != nullptr)
        add_printer_extruders(printer);
}

