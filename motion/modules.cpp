/*
 * Puts the tool head into the printer and gives typed access to the motion modules through the
 * printer's registry. The finders look up on each call and keep no pointer, so a result follows
 * the printer's current state.
 */
#include "motion/modules.h"

#include "host/printer.h"
#include "motion/force_move.h"
#include "motion/printer_extruder.h"
#include "motion/stepper_enable.h"
#include "motion/toolhead.h"

void load_toolhead(Printer& printer)
{
    if (printer.toolhead() == nullptr) {
        ToolHead* toolhead = printer.make<ToolHead>(printer, "printer");
        printer.set_toolhead(toolhead);
        printer.register_module("toolhead", toolhead);
    }
    // A kept tool head gets its kinematics here too.
    printer.toolhead()->create_kinematics("printer");
    // The extruders take their default limits from the tool head; a test's
    // stand-in tool head keeps none.
    if (find_toolhead(printer) != nullptr)
        add_printer_extruders(printer);
}

PrinterExtruder* find_extruder(const Printer& printer)
{
    return printer.lookup_module<PrinterExtruder>("extruder");
}

PrinterStepperEnable* find_stepper_enable(const Printer& printer)
{
    return printer.lookup_module<PrinterStepperEnable>("stepper_enable");
}

ForceMove* find_force_move(const Printer& printer)
{
    return printer.lookup_module<ForceMove>("force_move");
}

ToolHead* find_toolhead(const Printer& printer)
{
    // The cast gives null both without a tool head and for another class.
    return dynamic_cast<ToolHead*>(printer.toolhead());
}

ModuleRef load_force_move(Printer& printer, const std::string& section)
{
    return printer.make<ForceMove>(printer, section);
}
