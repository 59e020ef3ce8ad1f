/*
 * Follows whether the printer is printing, ready or idle, and announces each change as an event. A
 * print time sync starts the printing phase and arms one reactor timer. The timer's handler
 * compares the tool head's print time with the estimated one, moves on to ready once the buffer
 * has run out, and to idle after the configured timeout. Each handler returns the time of its next
 * call, so the state and the timer have to change together.
 */
#include "jobs/idle_timeout.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "host/toolhead_interface.h"
#include "motion/modules.h"
#include "motion/toolhead.h"
#include "platform/clock.h"

#include <algorithm>
#include <cfloat>

namespace {

// Everything executed for longer than this before the printer counts as ready.
constexpr double READY_MARGIN = 0.5;
// More buffered than this: no need to look again for a while.
constexpr double LONG_BUFFER = 2.0;
constexpr double LONG_BUFFER_RECHECK = 2.5;

} // namespace

IdleTimeout::IdleTimeout(Printer& printer, const std::string& section) : printer_(printer), clock_(monotonic_seconds)
{
    printer_.on_event(event_key("start", MODULE_NUMBER), [this] { handle_ready(); });
    if (printer_.configfile() != nullptr)
        timeout_ = printer_.configfile()->read_float(section, "timeout", 600.0, DBL_MIN, DBL_MAX, 0.0);
    // A printer that counts as idle the moment it is ready is no setting to
    // run with.
    if (!(timeout_ > 0.0))
        throw ConfigError(section, "timeout", config_error_text(section, "timeout", "must be above 0"));
    printer_.gcode()->register_command("SET_IDLE_TIMEOUT",
                                             [this](GCodeCommand& c) { cmd_SET_IDLE_TIMEOUT(c); });
    // The three values are print time, estimated print time and whether the lookahead is empty.
    // Without a tool head they read as an empty queue.
    busy_reader_ = [this](double eventtime) {
        auto* toolhead = find_toolhead(printer_);
        return toolhead != nullptr ? toolhead->check_busy(eventtime) : std::vector<double>{0.0, eventtime, 1.0};
    };
}

void IdleTimeout::handle_ready()
{
    timeout_timer = printer_.reactor()->add_timer([this](double eventtime) { return timeout_handler(eventtime); },
                                                  "timeout_handler", Reactor::NEVER);
    // Subscribed only after the timer exists, because the sync handler sets that timer.
    printer_.on_event_sync(event_key("toolhead:sync_print_time", MODULE_NUMBER),
                           [this](double curtime, double est, double print_time) {
                               handle_sync_print_time(curtime, est, print_time);
                           });
}

std::vector<double> IdleTimeout::check_busy(double eventtime) const
{
    return busy_reader_(eventtime);
}

bool IdleTimeout::dispatcher_busy() const
{
    return printer_.gcode()->get_mutex().test();
}

void IdleTimeout::handle_sync_print_time(double curtime, double est_print_time, double print_time)
{
    // Later syncs in the same phase change nothing; the timer handler finds the end of the phase
    // itself.
    if (idle_state == "Printing")
        return;
    idle_state = "Printing";
    last_print_start_time = curtime;
    // The estimated print time minus the print time: the first check normally
    // comes within half a second.
    printer_.reactor()->set_timer(timeout_timer, curtime + (est_print_time + READY_MARGIN - print_time));
    printer_.emit_event_time("idle_timeout:printing", print_time + 0.1);
}

double IdleTimeout::timeout_handler(double eventtime)
{
    if (idle_state == "Ready")
        return is_idle_due(eventtime);
    std::vector<double> busy = check_busy(eventtime);
    double print_time = busy[0], est_print_time = busy[1];
    bool lookahead_empty = busy[2] != 0.0;
    double buffer = print_time - est_print_time;
    // With 5 s buffered the next look comes in 2.5 s, whatever the lookahead holds.
    if (buffer >= LONG_BUFFER)
        return eventtime + LONG_BUFFER_RECHECK;
    if (!lookahead_empty)
        return eventtime + READY_MARGIN + std::max(buffer, 0.0);
    // Waits until the estimate is 0.5 s past the print time: a buffer of -0.2 gives another check
    // in 0.3 s.
    if (buffer > -READY_MARGIN)
        return eventtime + READY_MARGIN + buffer;
    // The dispatcher's mutex is still held, so the printer does not count as ready even with an
    // empty buffer.
    if (dispatcher_busy())
        return eventtime + READY_MARGIN;
    idle_state = "Ready";
    printer_.emit_event_time("idle_timeout:ready", est_print_time + 0.1);
    return eventtime + timeout_;
}

double IdleTimeout::is_idle_due(double eventtime)
{
    std::vector<double> busy = check_busy(eventtime);
    double print_time = busy[0], est_print_time = busy[1];
    if (busy[2] == 0.0)
        return eventtime + timeout_;
    double idle_time = est_print_time - print_time;
    // Less than a second since the last movement ended: the whole timeout starts again.
    if (idle_time < 1.0)
        return eventtime + timeout_;
    // Waits only for the rest: with a timeout of 600 and 450 s already idle, the next check comes
    // in 150 s.
    if (idle_time < timeout_)
        return eventtime + timeout_ - idle_time;
    // The timeout has passed but the dispatcher is busy, so this looks again every second instead
    // of waiting a whole timeout.
    if (dispatcher_busy())
        return eventtime + 1.0;
    return enter_idle(eventtime);
}

double IdleTimeout::enter_idle(double)
{
    // "Printing" while the tool head flushes: a sync during the flush must
    // not start a new printing phase.
    idle_state = "Printing";
    double t = printer_.toolhead() != nullptr ? printer_.toolhead()->queued_end_time() : 0.0;
    // Set before the event goes out, so its handlers already find "Idle". The timer then stays off
    // until the next sync starts a printing phase and arms it again.
    idle_state = "Idle";
    printer_.emit_event_time("idle_timeout:idle", t);
    return Reactor::NEVER;
}

void IdleTimeout::cmd_SET_IDLE_TIMEOUT(GCodeCommand& command)
{
    timeout_ = command.get_float("TIMEOUT", timeout_, DBL_MIN, DBL_MAX, 0.0);
    // Only in "Ready" is the timer waiting on the old timeout. While printing, the new value is
    // picked up on the change to ready. The timer is null until the start event has been handled.
    if (idle_state == "Ready" && timeout_timer != nullptr)
        printer_.reactor()->set_timer(timeout_timer, clock_() + timeout_);
}
