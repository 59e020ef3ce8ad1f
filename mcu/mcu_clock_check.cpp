/*
 * Runs a repeating reactor timer that passes the main MCU and the secondary MCUs the same pair of
 * times: a print time taken from the main MCU's clock and the host time of the timer call. The
 * timer re-arms itself through its callback's return value.
 */
#include "mcu/mcu_clock_check.h"

#include "host/printer.h"
#include "host/reactor.h"
#include "mcu/mcu.h"
#include "mcu/modules.h"
#include "platform/clock.h"

namespace {

constexpr double CHECK_PERIOD = 1.0;

void check_every_mcu(Printer& printer, double eventtime)
{
    MCU* main_mcu = find_mcu(printer);
    if (main_mcu == nullptr)
        return;
    // Without a tool head there is no planned print time: the main clock's
    // estimate for now stands in for it.
    const double print_time = main_mcu->print_time_at_host_time(eventtime);
    main_mcu->check_clock_sync(print_time, eventtime);
    for (const auto& entry : find_secondary_mcus(printer)) {
        // The main MCU was checked above; skipping it here keeps it to one check a round.
        if (entry.second != nullptr && entry.second != main_mcu)
            entry.second->check_clock_sync(print_time, eventtime);
    }
}

} // namespace

void start_mcu_clock_check(Printer& printer)
{
    Reactor* reactor = printer.reactor();
    if (reactor == nullptr)
        return;
    // The callback keeps a reference to the printer, so the printer must outlive the timer.
    reactor->add_timer(
        [&printer](double eventtime) {
            if (printer.toolhead() != nullptr)
                return Reactor::NEVER;
            check_every_mcu(printer, eventtime);
            return eventtime + CHECK_PERIOD;
        },
        "mcu_clock_check", monotonic_seconds() + CHECK_PERIOD);
}
