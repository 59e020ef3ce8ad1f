/*
 * Two sources set the speed of the same fan, the command and a repeating reactor timer, and
 * whichever ran last wins. The timer's handler returns the time of its next run, which keeps the
 * rule going.
 */
#include "heaters/printer_fan_generic.h"

#include "heaters/stepper_enable_reader.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "platform/clock.h"
#include "platform/string_helpers.h"

#include <cfloat>

namespace {

const char* const WATCHED_STEPPERS[] = {"stepper_x", "stepper_y", "stepper_z", "extruder"};

// "fan_generic chamber" gives "chamber"; a section without a second word gives an empty name.
std::string second_word(const std::string& section)
{
    std::vector<std::string> words = string_split(section, " ");
    return words.size() > 1 ? words[1] : "";
}

}  // namespace

PrinterFanGeneric::PrinterFanGeneric(Printer& printer, const std::string& section,
                                     const StepperEnableReader& steppers, FanPins* pins)
    : steppers_(steppers), fan_(printer, section, 0.0, pins), name_(second_word(section))
{
    // For a fan named "chamber" the command is "chamberSET_FAN_SPEED" with FAN=chamber.
    if (GCodeDispatch* gcode = printer.gcode())
        gcode->register_keyed_command(name_ + "SET_FAN_SPEED", "FAN", name_,
                                      [this](GCodeCommand& command) { cmd_SET_FAN_SPEED(command); });
    // The first run comes 0.1 s after construction. Without a reactor only the command sets the
    // speed.
    if (Reactor* reactor = printer.reactor())
        timer_ = reactor->add_timer([this](double eventtime) { return genericfan_check_event(eventtime); },
                                    "genericfan_check_event", monotonic_seconds() + 0.1);
}

void PrinterFanGeneric::cmd_SET_FAN_SPEED(GCodeCommand& command)
{
    // SPEED is on a scale to 255, so 127.5 means half speed; leaving it out stops the fan.
    double speed = command.get_float("SPEED", 0.0);
    fan_.set_speed_now(speed / 255.0);
}

double PrinterFanGeneric::genericfan_check_event(double eventtime)
{
    bool enabled = false;
    for (const char* name : WATCHED_STEPPERS) {
        if (steppers_.is_stepper_enabled(name)) {
            enabled = true;
            break;
        }
    }
    fan_.set_speed_now(enabled ? 1.0 : 0.0);
    return eventtime + CHECK_PERIOD;
}
