/*
 * Keeps one reactor timer for a config section and lets a G-code line change when it fires. The
 * constructor reads the first delay and registers the handlers, handle_ready creates the timer at
 * "start", and from then on the command moves its wake time. A duration of 0 stands for
 * Reactor::NEVER throughout. The registered handlers hold `this`, so the object must outlive them.
 */
#include "dormant/delayed_gcode.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/module_numbers.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "platform/clock.h"

#include <cfloat>
#include <stdexcept>

DelayedGcode::DelayedGcode(Printer& printer, const std::string& section) : printer_(printer), section_(section)
{
    duration_ = printer_.configfile()->read_float(section, "initial_duration", 0.0, 0.0);
    // Keyed by the section: each section's "start" makes its own timer.
    printer_.on_event(event_key("start", MODULE_DELAYED_GCODE, section), [this] { handle_ready(); });
    // A line names the section by the word after "delayed_gcode".
    const size_t blank = section.find(' ');
    // Cuts at the first blank only, so a name keeps any later ones; a section without a blank is
    // its own ID.
    const std::string id = blank == std::string::npos ? section : section.substr(blank + 1);
    printer_.gcode()->register_keyed_command("UPDATE_DELAYED_GCODE", "ID", id,
                                             [this](GCodeCommand& c) { cmd_UPDATE_DELAYED_GCODE(c); });
}

void DelayedGcode::handle_ready()
{
    // A repeated "start" keeps the existing timer and its wake time.
    if (timer_ != nullptr)
        return;
    // With a duration of 5 and the clock at 100, the timer is due at 105.
    const double waketime = duration_ == 0.0 ? Reactor::NEVER : monotonic_seconds() + duration_;
    timer_ = printer_.reactor()->add_timer([this](double eventtime) { return gcode_timer_event(eventtime); },
                                           "_gcode_timer_event", waketime);
}

void DelayedGcode::cmd_UPDATE_DELAYED_GCODE(GCodeCommand& command)
{
    if (timer_ == nullptr)
        throw std::runtime_error("delayed G-code " + section_ + " has no timer before the printer has started");
    duration_ = command.get_float("DURATION", NO_DURATION, 0.0, DBL_MAX);
    if (inside_timer_) {
        repeat_ = duration_ != 0.0;
        return;
    }
    printer_.reactor()->set_timer(timer_, duration_ == 0.0 ? Reactor::NEVER : monotonic_seconds() + duration_);
}

double DelayedGcode::gcode_timer_event(double eventtime)
{
    ++firings_;
    inside_timer_ = true;
    const double next = repeat_ ? eventtime + duration_ : Reactor::NEVER;
    repeat_ = false;
    inside_timer_ = false;
    return next;
}

double DelayedGcode::waketime() const
{
    // Read from the reactor's timer itself, so no second copy can go stale.
    return timer_ != nullptr ? timer_->waketime : Reactor::NEVER;
}
