// A hotend cooling fan, module of a section "heater_fan <name>": runs at
// fan_speed while any of its heaters has a target or is hotter than
// heater_temp, checked once a second.
#pragma once

#include "heaters/fan.h"

#include <string>
#include <vector>

class Heater;
struct ReactorTimer;

class PrinterHeaterFan {
public:
    static constexpr double CHECK_PERIOD = 1.0;  // s between rule runs

    PrinterHeaterFan(Printer& printer, const std::string& section, FanPins* pins = nullptr);

    // Finds the heaters (they exist once the printer is ready) and starts the rule.
    void handle_ready();
    double callback(double eventtime);
    Fan::Status get_status() const { return fan_.get_status(); }

    const Fan& fan() const { return fan_; }
    const std::vector<Heater*>& heaters() const { return heaters_; }

private:
    Printer& printer_;
    std::string heater_names_;
    double heater_temp_;
    Fan fan_;
    double fan_speed_;
    double last_speed_ = 0.0;
    std::vector<Heater*> heaters_;
    ReactorTimer* timer_ = nullptr;
};
