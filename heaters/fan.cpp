/*
 * Turns requested speeds into timed PWM writes for one fan. The entry points differ in the print
 * time they choose: the end of the queued moves, shortly after the present, or the time given by a
 * restart. They store the request first, and set_speed then reads it back, limits and scales it,
 * and queues the output. The last written value and time decide whether a write is needed and how
 * early it may come.
 */
#include "heaters/fan.h"

#include "heaters/fan_speed_listeners.h"
#include "heaters/pin_registry_fan_pins.h"
#include "host/config_file.h"
#include "host/module_numbers.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "platform/clock.h"

#include <algorithm>
#include <cfloat>

Fan::Fan(Printer& printer, const std::string& section, double default_shutdown_speed, FanPins* pins)
    : printer_(printer), name_(section)
{
    const ConfigFile& config = *printer.configfile();
    max_power_ = config.read_float(section, "max_power", 1.0, 0.0, 1.0);
    kick_start_time_ = config.read_float(section, "kick_start_time", 0.1, 0.0);
    off_below_ = config.read_float(section, "off_below", 0.0, 0.0, 1.0);
    double cycle_time = config.read_float(section, "cycle_time", 0.01, DBL_MIN, DBL_MAX, 0.0);
    bool hardware_pwm = config.read_bool(section, "hardware_pwm", false);
    double shutdown_speed = config.read_float(section, "shutdown_speed", default_shutdown_speed, 0.0, 1.0);

    // Declared outside the if, so that the registry's pin source lives until the tachometer is set
    // up as well.
    std::unique_ptr<FanPins> registry_pins;
    if (pins == nullptr) {
        registry_pins = std::make_unique<PinRegistryFanPins>(printer);
        pins = registry_pins.get();
    }
    output_ = pins->make_pwm(section, "pin", config.read_string(section, "pin", ""));
    output_->set_max_hold(0.0);
    output_->set_cycle(cycle_time, hardware_pwm);
    // The shutdown value is a speed the MCU applies as it is: only bounded.
    output_->set_initial_values(false, 0.0, std::max(0.0, std::min(shutdown_speed, max_power_)));
    setup_tachometer(section, *pins);

    printer.on_event_time(event_key("gcode:request_restart", MODULE_FAN, section),
                          [this](double print_time) { handle_request_restart(print_time); });
}

void Fan::setup_tachometer(const std::string& section, FanPins& pins)
{
    const ConfigFile& config = *printer_.configfile();
    // The tachometer is optional: without a pin its other options are not read and tachometer_
    // stays null.
    std::string pin = config.read_string(section, "tachometer_pin", "");
    if (pin.empty())
        return;
    tachometer_ppr_ = config.read_int(section, "tachometer_ppr", 2, 1);
    double poll_interval = config.read_float(section, "tachometer_poll_interval", 0.0015, DBL_MIN, DBL_MAX, 0.0);
    tachometer_ = pins.make_tachometer(section, "tachometer_pin", pin, 1.0, poll_interval);
}

void Fan::set_speed(double print_time)
{
    double value = requested_speed();
    if (!(value >= off_below_))  // also a request that is no number
        value = 0.0;
    // off_below was compared with the request before this scaling. With max_power 0.8 and
    // off_below 0.1, a request of 0.5 gives 0.4, and one of 0.05 gives 0.
    value = std::max(std::min(value * max_power_, max_power_), 0.0);
    if (value == last_value_)
        return;
    // After a write at 10.0, a request for 10.03 is moved to 10.1.
    double time = std::max(print_time, last_time_ + MIN_GAP);
    bool starts_or_jumps = last_value_ == 0.0 || value - last_value_ > 0.5;
    // A value already at max_power needs no kick. Going from 0 to 0.3 at time 20.0 with max_power
    // 1 and a kick of 0.1 s queues full power at 20.0 and 0.3 at 20.1.
    if (value != 0.0 && value < max_power_ && kick_start_time_ != 0.0 && starts_or_jumps) {
        output_->queue_duty(time, max_power_, 0.0);
        time += kick_start_time_;
    }
    output_->queue_duty(time, value, 0.0);
    // Holds the time of the final write, after any kick, so the next gap is counted from there.
    last_time_ = time;
    // Updated before the listeners are told, so a listener that asks for the status gets the new
    // value.
    last_value_ = value;
    if (name_ == "fan")
        fan_notify_speed_listeners();
}

void Fan::set_speed_now(double value)
{
    ToolHeadInterface* toolhead = printer_.toolhead();
    if (toolhead != nullptr)
        toolhead->queued_end_time();
    set_requested_speed(value);
    if (toolhead != nullptr) {
        // Only the print time reaches the callback; set_speed reads the request when it runs, so a
        // newer request made before then is the one applied.
        toolhead->at_queue_end([this](double print_time, double) { set_speed(print_time); });
        return;
    }
    // A host without motion: nothing is queued, so now is the end of the queue.
    set_speed(print_time_at_host_time(monotonic_seconds()));
}

void Fan::set_speed_from_rule(double value)
{
    // The fan's own MCU supplies the print time, so the delay is added on the same time line that
    // the output is queued on.
    double print_time = print_time_at_host_time(monotonic_seconds());
    set_requested_speed(value);
    set_speed(print_time + RULE_DELAY);
}

void Fan::handle_request_restart(double print_time)
{
    // A zero request is never kicked, and it writes nothing if the output is already zero.
    set_requested_speed(0.0);
    set_speed(print_time);
}
