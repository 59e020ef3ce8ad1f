/*
 * Switches a cooling fan by a rule over the heaters it is tied to. The constructor reads the
 * settings and hooks the start event; handle_ready then resolves the heater names and starts a
 * timer, whose callback works out the speed and hands it to the fan when it has changed.
 */
#include "heaters/printer_heater_fan.h"

#include "heaters/fan_names.h"
#include "heaters/heater.h"
#include "host/config_file.h"
#include "host/module_numbers.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "platform/clock.h"

#include <cstdio>

PrinterHeaterFan::PrinterHeaterFan(Printer& printer, const std::string& section, FanPins* pins)
    : printer_(printer),
      heater_names_(printer.configfile()->read_string(section, "heater", "extruder")),
      heater_temp_(printer.configfile()->read_float(section, "heater_temp", 50.0)),
      fan_(printer, section, 1.0, pins),
      fan_speed_(printer.configfile()->read_float(section, "fan_speed", 1.0, 0.0, 1.0))
{
    printer.on_event(event_key("start", MODULE_HEATER_FAN, section), [this] { handle_ready(); });
    std::printf("section_name:%s m_heater_name:%s\n", section.c_str(), heater_names_.c_str());
}

void PrinterHeaterFan::handle_ready()
{
    heaters_ = find_fan_heaters(printer_, split_fan_names(heater_names_));
    if (Reactor* reactor = printer_.reactor())
        timer_ = reactor->add_timer([this](double eventtime) { return callback(eventtime); },
                                    "PrinterHeaterFan::callback", monotonic_seconds() + 0.1);
}

double PrinterHeaterFan::callback(double eventtime)
{
    double speed = 0.0;
    for (Heater* heater : heaters_) {
        std::pair<double, double> reading = heater->get_temp(eventtime);
        // One heater is enough, and a later idle one does not reset the speed. With heater_temp at
        // 50, a heater switched off at 200 degrees keeps the fan running until it reads 50 or
        // less.
        if (reading.second != 0.0 || reading.first > heater_temp_)
            speed = fan_speed_;
    }
    // last_speed_ starts at 0, so a fan whose heaters are cold from the start is sent nothing.
    if (speed != last_speed_) {
        last_speed_ = speed;
        fan_.set_speed_from_rule(speed);
    }
    return eventtime + CHECK_PERIOD;
}
