// A named fan, module of a section "fan_generic <name>": its speed command
// (the name followed by SET_FAN_SPEED, keyed by FAN=<name>) sets it, and once
// a second it runs at full speed while an X, Y, Z or extruder stepper is
// enabled and stops otherwise, so a commanded speed holds until the next run.
#pragma once

#include "heaters/fan.h"

#include <string>

class GCodeCommand;
class StepperEnableReader;
struct ReactorTimer;

class PrinterFanGeneric {
public:
    static constexpr double CHECK_PERIOD = 1.0;  // s between rule runs

    PrinterFanGeneric(Printer& printer, const std::string& section, const StepperEnableReader& steppers,
                      FanPins* pins = nullptr);

    void cmd_SET_FAN_SPEED(GCodeCommand& command);
    double genericfan_check_event(double eventtime);
    Fan::Status get_status() const { return fan_.get_status(); }

    const std::string& name() const { return name_; }
    const Fan& fan() const { return fan_; }
    Fan& fan() { return fan_; }

private:
    const StepperEnableReader& steppers_;
    Fan fan_;
    std::string name_;
    ReactorTimer* timer_ = nullptr;
};
