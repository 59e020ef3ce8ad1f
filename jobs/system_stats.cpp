/*
 * One class arms a repeating reactor timer on a printer event, and the other opens a file at
 * construction and closes it on another event; they share no state.
 */
#include "jobs/system_stats.h"

#include "host/printer.h"
#include "host/reactor.h"
#include "platform/device_path.h"

PrinterStats::PrinterStats(Printer& printer, const std::string& section) : printer_(printer)
{
    (void)section;
    // Registered dormant; handle_ready arms it.
    stats_timer = printer_.reactor()->add_timer([this](double eventtime) { return generate_stats(eventtime); },
                                                "generate_stats", Reactor::NEVER);
    printer_.on_event(event_key("start", MODULE_NUMBER), [this] { handle_ready(); });
}

void PrinterStats::handle_ready()
{
    // Given a debugoutput start argument, the timer stays dormant.
    if (printer_.start_arg("debugoutput").empty())
        printer_.reactor()->set_timer(stats_timer, Reactor::NOW);
}

double PrinterStats::generate_stats(double eventtime)
{
    // The result is the next wake-up time: a call at 10.0 asks for 11.0.
    return eventtime + 1.0;
}

PrinterSysStats::PrinterSysStats(Printer& printer, const std::string& section)
    : meminfo_file(device_path("/proc/meminfo"))
{
    (void)section;
    printer.on_event(event_key("close", MODULE_NUMBER), [this] { handle_close(); });
}

void PrinterSysStats::handle_close()
{
    if (meminfo_file.is_open())
        meminfo_file.close();
}
