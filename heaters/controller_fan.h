// An electronics cooling fan, module of a section "controller_fan <name>":
// once a second it runs at fan_speed while any of its steppers is enabled or
// any of its heaters has a target, then at idle_speed for idle_timeout more
// runs, then stops. A machine that starts with nothing active stays off.
#pragma once

#include "heaters/fan.h"

#include <string>
#include <vector>

class Heater;
class StepperEnableReader;
struct ReactorTimer;

class ControllerFan {
public:
    static constexpr double CHECK_PERIOD = 1.0;  // s between rule runs

    ControllerFan(Printer& printer, const std::string& section, const StepperEnableReader& steppers,
                  FanPins* pins = nullptr);

    // Finds the heaters and, when no stepper is listed, watches them all.
    void handle_connect();
    void handle_ready();
    double callback(double eventtime);
    Fan::Status get_status() const { return fan_.get_status(); }

    const Fan& fan() const { return fan_; }
    const std::vector<std::string>& stepper_names() const { return stepper_names_; }
    const std::vector<Heater*>& heaters() const { return heaters_; }
    int idle_count() const { return idle_count_; }

private:
    Printer& printer_;
    const StepperEnableReader& steppers_;
    std::string section_;
    std::vector<std::string> stepper_names_;
    Fan fan_;
    double fan_speed_;
    double idle_speed_;
    int idle_timeout_;
    std::vector<std::string> heater_names_;
    std::vector<Heater*> heaters_;
    int idle_count_;
    double last_speed_ = 0.0;
    ReactorTimer* timer_ = nullptr;
};
