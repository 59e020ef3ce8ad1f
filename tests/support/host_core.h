// The printer host core without its modules: a Printer with its reactor, the
// G-code dispatcher and (on request) the G-code input, wired as
// Printer::setup wires them, and the module table of the printer so that
// sections can be loaded one by one. Header only: the test programs that use
// it link the host and the app library.
#pragma once

#include "app/module_table.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "host/printer.h"
#include "host/reactor.h"

struct HostCore {
    Printer printer;
    GCodeDispatch* gcode = nullptr;
    GCodeIO* io = nullptr;

    explicit HostCore(bool with_input = false)
    {
        printer.make_reactor();
        gcode = printer.set_gcode(printer.make<GCodeDispatch>(printer));
        if (with_input)
            io = printer.set_gcode_io(printer.make<GCodeIO>(printer));
        use_printer_modules(printer);
    }
};
