/*
 * Runs the work that arrives in the host's inboxes on the reactor. Each inbox has its own timer,
 * which sleeps until wake_flagged_timers finds the inbox flagged and makes the timer due; the
 * handler then drains the inbox and goes back to sleep. Three inboxes carry G-code lines for the
 * dispatcher, while the fourth carries fan percentages that go straight to the part-cooling fan.
 */
#include "host/command_controller.h"

#include "host/command_queues.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_parser.h"
#include "host/part_fan.h"
#include "platform/log.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "platform/clock.h"

#include <atomic>

namespace {

// The inbox clears its flag first and then drains until it is empty: a line
// pushed while the handler runs is either taken in this drain or sets the
// flag again for the next pass; it never waits for an unrelated command.
void drain_gcode(Printer& printer, HostInbox<std::string>& inbox, const char* text, int line_field)
{
    inbox.drain([&](const std::string& line) {
        if (line.empty())
            return;
        logger_write("command_controller", LOG_LEVEL_INFO, "__FILE__", line_field, text,
                     gcode_line_for_log(line).c_str());
        // Each line runs as a batch of its own, before the next one is taken from the inbox.
        printer.gcode()->run_gcode({line});
    });
}

} // namespace

CommandController::CommandController(Printer& printer, const std::string& /*section*/) : printer_(printer)
{
    // The reactor must exist before this object is built, because the timers are added to it right
    // here.
    Reactor* reactor = printer.reactor();
    double now = monotonic_seconds();
    // All four timers start out due, so the first pass also picks up whatever was pushed before
    // they existed.
    ui_timer = reactor->add_timer([this](double t) { return ui_command_handler(t); }, "ui_command_handler", now);
    serial_timer =
        reactor->add_timer([this](double t) { return serial_command_handler(t); }, "serial_command_handler", now);
    priority_timer = reactor->add_timer([this](double t) { return highest_priority_cmd_handler(t); },
                                        "highest_priority_cmd_handler", now);
    fan_timer = reactor->add_timer([this](double t) { return fan_cmd_handler(t); }, "fan_cmd_handler", now);
}

double CommandController::ui_command_handler(double)
{
    drain_gcode(printer_, ui_command_queue, "manual control cmd : %s\n", 27);
    // No polling: the timer stays idle until wake_flagged_timers sets it again.
    return Reactor::NEVER;
}

double CommandController::serial_command_handler(double)
{
    drain_gcode(printer_, serial_command_queue, "serial control cmd : %s\n", 45);
    return Reactor::NEVER;
}

double CommandController::highest_priority_cmd_handler(double)
{
    // The flag of this queue also breaks off the temperature waits in PrinterHeaters, and it stays
    // up until this drain clears it.
    drain_gcode(printer_, highest_priority_command_queue, "highest priority cmd : %s\n", 62);
    return Reactor::NEVER;
}

double CommandController::fan_cmd_handler(double)
{
    fan_speed_queue.drain([this](int percent) {
        // A value of -1 carries no speed and is dropped.
        if (percent == -1)
            return;
        if (printer_.part_fan() == nullptr) {
            LOG_WARN("command_controller", "no part-cooling fan configured; fan %d%% skipped\n", percent);
            return;
        }
        // The queue holds percent and the fan takes a fraction: 50 becomes 0.5.
        printer_.part_fan()->set_speed_now(percent / 100.0);
    });
    return Reactor::NEVER;
}

// Leaves the flags as they are, since clearing them is part of the drain. Each inbox is checked
// separately, so several timers can become due in one call, and a push that comes just after its
// check is found by the next call.
void CommandController::wake_flagged_timers()
{
    Reactor* reactor = printer_.reactor();
    if (ui_command_queue.flagged())
        reactor->set_timer(ui_timer, Reactor::NOW);
    if (serial_command_queue.flagged())
        reactor->set_timer(serial_timer, Reactor::NOW);
    if (highest_priority_command_queue.flagged())
        reactor->set_timer(priority_timer, Reactor::NOW);
    if (fan_speed_queue.flagged())
        reactor->set_timer(fan_timer, Reactor::NOW);
}
