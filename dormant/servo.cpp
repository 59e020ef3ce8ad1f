/*
 * Converts servo angles and pulse widths into PWM duties and sends changes of duty at spaced print
 * times. Options are read first, as the starting duty is derived from them; a command then passes
 * through the angle or width conversion to the queueing step, which calls the output function.
 * That function feeds the pin, or whatever the caller supplied, and the last duty and its time
 * decide what is sent next.
 */
#include "dormant/servo.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_pwm.h"
#include "mcu/objects/pin_registry.h"

#include <algorithm>
#include <cfloat>
#include <stdexcept>

// This form leaves the printer pointer null: set_servo() works with it, cmd_SET_SERVO() does not.
PrinterServo::PrinterServo(const ConfigFile& config, const std::string& section, Output output)
    : output_(std::move(output))
{
    read_options(config, section);
}

PrinterServo::PrinterServo(Printer& printer, const std::string& section) : printer_(&printer)
{
    const ConfigFile& config = *printer.configfile();
    read_options(config, section);
    pin_.reset(static_cast<DSP_pwm*>(
        find_pins(printer)->create_pin("pwm", config.read_string(section, "pin", ""), section, "pin")));
    // The servo holds its position without refreshes.
    pin_->set_max_hold(0.0);
    pin_->set_cycle(CYCLE_TIME, false);
    pin_->set_initial_values(false, initial_duty_, 0.0);
    output_ = [this](double print_time, double duty) { pin_->queue_duty(print_time, duty); };
    // A key value is one word of a command line: the name after "servo".
    printer.gcode()->register_keyed_command("SET_SERVO", "SERVO", section.substr(section.find_last_of(' ') + 1),
                                            [this](GCodeCommand& command) { cmd_SET_SERVO(command); });
}

PrinterServo::~PrinterServo() = default;

void PrinterServo::read_options(const ConfigFile& config, const std::string& section)
{
    min_width_ = config.read_float(section, "minimum_pulse_width", 0.001, DBL_MIN, DBL_MAX, 0.0, CYCLE_TIME);
    // The minimum width is passed as a bound of the maximum, so it must be read before it.
    max_width_ = config.read_float(section, "maximum_pulse_width", 0.002, DBL_MIN, DBL_MAX, min_width_, CYCLE_TIME);
    max_angle_ = config.read_float(section, "maximum_servo_angle", 180.0);
    width_per_degree_ = (max_width_ - min_width_) / max_angle_;
    double initial_angle = config.read_float(section, "initial_angle", DBL_MIN, 0.0, 360.0);
    // DBL_MIN marks an absent angle; the width option then applies, and its default 0 gives duty
    // 0, no pulse.
    if (initial_angle != DBL_MIN)
        initial_duty_ = angle_value(initial_angle);
    else
        initial_duty_ = width_value(config.read_float(section, "initial_pulse_width", 0.0, 0.0, max_width_));
}

double PrinterServo::angle_value(double angle) const
{
    double limited = std::max(0.0, std::min(max_angle_, angle));
    // With the defaults, 90 degrees is 0.001 + 0.0005 = 0.0015 s, duty 0.075; 200 degrees is cut
    // to 180, duty 0.1.
    return (min_width_ + limited * width_per_degree_) * DUTY_PER_SECOND;
}

double PrinterServo::width_value(double width) const
{
    // Zero must skip the limits, which would raise it to the shortest pulse.
    if (width == 0.0)
        return 0.0;
    return std::max(min_width_, std::min(max_width_, width)) * DUTY_PER_SECOND;
}

void PrinterServo::queue_value(double print_time, double duty)
{
    if (duty == last_value_)
        return;
    // After a change at 10.0, a request for 10.03 goes out at 10.1. The shifted time is stored, so
    // close requests push each other back.
    print_time = std::max(print_time, last_value_time_ + MIN_CHANGE_INTERVAL);
    output_(print_time, duty);
    last_value_time_ = print_time;
    last_value_ = duty;
}

void PrinterServo::set_servo(GCodeCommand& command, double queue_end_time)
{
    double width = command.get_float("WIDTH", DBL_MIN);
    // WIDTH wins and ANGLE is then not read. The DBL_MIN default lets WIDTH=0 count as given.
    double duty = width != DBL_MIN ? width_value(width) : angle_value(command.get_float("ANGLE", DBL_MIN));
    queue_value(queue_end_time, duty);
}

void PrinterServo::cmd_SET_SERVO(GCodeCommand& command)
{
    ToolHeadInterface* toolhead = printer_->toolhead();
    if (toolhead == nullptr)
        throw std::runtime_error("SET_SERVO: the printer has no tool head");
    set_servo(command, toolhead->queued_end_time());
}
