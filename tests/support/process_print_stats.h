// Print statistics on the process's printer, as the screens read them
// (print_stats_get_state, the printing page's snapshot), for the life of the
// object: a test sets the print's state and message through them.
#pragma once

#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "jobs/print_stats.h"

struct ProcessPrintStats {
    Printer& printer = *get_printer();
    PrintStats* stats = nullptr;

    ProcessPrintStats()
    {
        if (printer.reactor() == nullptr)
            printer.make_reactor();
        if (printer.gcode() == nullptr)
            printer.set_gcode(printer.make<GCodeDispatch>(printer));
        stats = printer.make<PrintStats>(printer);
        printer.register_module("print_stats", stats);
    }
    ~ProcessPrintStats() { printer.remove_module("print_stats"); }
    ProcessPrintStats(const ProcessPrintStats&) = delete;
    ProcessPrintStats& operator=(const ProcessPrintStats&) = delete;
};
