/*
 * Each factory has the Printer build and own one module, stores its typed pointer there, and
 * returns it for create_module to register.
 */
#include "host/modules.h"

#include "host/command_controller.h"
#include "host/gcode_arcs.h"
#include "host/gcode_move.h"
#include "host/printer.h"

ModuleRef load_gcode_move(Printer& printer, const std::string& section)
{
    return printer.set_gcode_move(printer.make<GCodeMove>(printer, section));
}

ModuleRef load_gcode_arcs(Printer& printer, const std::string& section)
{
    return printer.set_gcode_arcs(printer.make<ArcSupport>(printer, section));
}

ModuleRef load_command_controller(Printer& printer, const std::string& section)
{
    // The setter returns a CommandController*, so the ModuleRef records that type and
    // lookup_module must ask for exactly it.
    return printer.set_command_controller(printer.make<CommandController>(printer, section));
}
