/*
 * Builds the bed's heater through the shared heater registry and maps both G-codes onto the same
 * set_temperature call, where only the wait flag differs.
 */
#include "heaters/printer_heater_bed.h"

#include "heaters/printer_heaters.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"

PrinterHeaterBed::PrinterHeaterBed(Printer& printer, const std::string& section)
{
    heaters_ = printer.create_module_as<PrinterHeaters>("heaters");
    heater_ = heaters_->create_heater(section, "B");
    if (GCodeDispatch* gcode = printer.gcode()) {
        gcode->register_command("M140", [this](GCodeCommand& command) { cmd_M140(command); });
        gcode->register_command("M190", [this](GCodeCommand& command) { cmd_M190(command); });
    }
}

void PrinterHeaterBed::cmd_M140(GCodeCommand& command)
{
    // Without S the request is 0, which set_temperature takes as off.
    heaters_->set_temperature(*heater_, command.get_float("S", 0.0), false);
}

void PrinterHeaterBed::cmd_M190(GCodeCommand& command)
{
    // With S0 or no S this returns without waiting.
    heaters_->set_temperature(*heater_, command.get_float("S", 0.0), true);
}
