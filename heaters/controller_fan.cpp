/*
 * Drives a cooling fan from the state of steppers and heaters. The constructor reads the options
 * and registers two event handlers: one resolves the heaters and the default stepper list, the
 * other starts a timer. The timer's callback then picks the speed and passes changes to the fan,
 * with idle_count_ carrying the run-on time from one run to the next.
 */
#include "heaters/controller_fan.h"

#include "heaters/fan_names.h"
#include "heaters/heater.h"
#include "heaters/stepper_enable_reader.h"
#include "host/config_file.h"
#include "host/module_numbers.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "platform/clock.h"

// Members are initialised in the order they are declared: fan_speed_ must precede idle_speed_,
// which defaults to it, and idle_timeout_ must precede idle_count_, which starts used up.
ControllerFan::ControllerFan(Printer& printer, const std::string& section, const StepperEnableReader& steppers,
                             FanPins* pins)
    : printer_(printer),
      steppers_(steppers),
      section_(section),
      // A blank after a comma must not hide a stepper: names are trimmed.
      stepper_names_(split_fan_names(printer.configfile()->read_string(section, "stepper", ""))),
      fan_(printer, section, 0.0, pins),
      fan_speed_(printer.configfile()->read_float(section, "fan_speed", 1.0, 0.0, 1.0)),
      idle_speed_(printer.configfile()->read_float(section, "idle_speed", fan_speed_, 0.0, 1.0)),
      idle_timeout_(printer.configfile()->read_int(section, "idle_timeout", 30, 0)),
      heater_names_(
          split_fan_names(printer.configfile()->read_string(section, "heater", "extruder,heater_bed"))),
      idle_count_(idle_timeout_)
{
    printer.create_module("stepper_enable");
    // Both handlers capture this, so the object must stay at its address while the events can
    // fire.
    printer.on_event(event_key("start", MODULE_CONTROLLER_FAN, section), [this] { handle_ready(); });
    printer.on_event(event_key("open", MODULE_CONTROLLER_FAN, section), [this] { handle_connect(); });
}

void ControllerFan::handle_connect()
{
    heaters_ = find_fan_heaters(printer_, heater_names_);
    if (stepper_names_.empty())
        stepper_names_ = steppers_.stepper_names();
}

void ControllerFan::handle_ready()
{
    // Without a reactor no timer is made, and the rule does not run by itself.
    if (Reactor* reactor = printer_.reactor())
        timer_ = reactor->add_timer([this](double eventtime) { return callback(eventtime); },
                                    "ControllerFan::callback", monotonic_seconds() + 0.1);
}

double ControllerFan::callback(double eventtime)
{
    bool active = false;
    // The query stands left of the ||, so each stepper is asked even after one was found enabled.
    for (const std::string& name : stepper_names_)
        active = steppers_.is_stepper_enabled(name) || active;
    for (Heater* heater : heaters_)
        if (heater->get_temp(eventtime).second != 0.0)
            active = true;
    double speed = 0.0;
    if (active) {
        speed = fan_speed_;
        idle_count_ = 0;
    } else if (idle_count_ < idle_timeout_) {
        // With idle_timeout 30 the fan gets 30 runs at idle speed after the last active one, and
        // zero from the 31st. Any activity restarts the count.
        ++idle_count_;
        speed = idle_speed_;
    }
    // Passes on changes only, so a steady state does not request the same speed every second.
    if (speed != last_speed_) {
        last_speed_ = speed;
        fan_.set_speed_from_rule(speed);
    }
    return eventtime + CHECK_PERIOD;
}
