#include "motion/modules.h"

#include "host/printer.h"
#include "motion/toolhead.h"

void load_toolhead(Printer& printer)
{
    if (printer.modules.toolhead == nullptr) {
        ToolHead* toolhead = printer.make<ToolHead>(printer, "printer");
        printer.modules.toolhead = toolhead;
        printer.register_module("toolhead", toolhead);
    }
    printer.modules.toolhead->create_kinematics("printer");
}

