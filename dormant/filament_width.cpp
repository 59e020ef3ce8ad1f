/*
 * Two paths meet in last_diameter_: the sensor's reports store it, and a one-second timer on the
 * host reads it, which is why it is atomic. Each timer pass files the diameter in measurements_
 * under a future extruder position, then takes the front entry once the extruder has reached it
 * and turns it into an M221 line. The list is touched by the timer and the commands alone and
 * needs no lock. Disabling puts the timer to sleep, and enabling wakes it.
 */
#include "dormant/filament_width.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/module_numbers.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "host/toolhead_interface.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_adc.h"
#include "mcu/objects/pin_registry.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

FilamentWidthSensor::FilamentWidthSensor(Printer& printer, const std::string& section) : printer_(printer)
{
    const ConfigFile& config = *printer.configfile();
    pin_ = config.read_string(section, "pin", "");
    nominal_ = config.read_float(section, "default_nominal_filament_diameter", DBL_MIN, DBL_MIN, DBL_MAX, 1.0);
    delay_ = config.read_float(section, "measurement_delay", DBL_MIN, DBL_MIN, DBL_MAX, 0.0);
    max_difference_ = config.read_float(section, "max_difference", DBL_MIN, DBL_MIN, DBL_MAX, 0.0);
    // A nominal 1.75 with a difference of 0.2 accepts 1.55 to 1.95 mm; a diameter outside that
    // band gives a factor of 100 %.
    max_diameter_ = nominal_ + max_difference_;
    min_diameter_ = nominal_ - max_difference_;

    adc_.reset(static_cast<DSP_adc*>(find_pins(printer)->create_pin("adc", pin_, section, "pin")));
    adc_->set_sampling(0.001, 8, 0.0, 1.0, 0);
    adc_->set_callback(REPORT_TIME, [this](double read_time, double value, double) { adc_callback(read_time, value); });
    printer.on_event("start:" + std::to_string(MODULE_FILAMENT_WIDTH), [this] { handle_ready(); });
    // The timer is created asleep; handle_ready wakes it at the start event.
    timer_ = printer.reactor()->add_timer([this](double eventtime) { return extrude_factor_update_event(eventtime); },
                                          "extrude_factor_update_event", Reactor::NEVER);
    GCodeDispatch& gcode = *printer.gcode();
    gcode.register_command("QUERY_FILAMENT_WIDTH", [this](GCodeCommand& c) { cmd_QUERY_FILAMENT_WIDTH(c); });
    gcode.register_command("RESET_FILAMENT_WIDTH_SENSOR",
                           [this](GCodeCommand& c) { cmd_RESET_FILAMENT_WIDTH_SENSOR(c); });
    gcode.register_command("DISABLE_FILAMENT_WIDTH_SENSOR",
                           [this](GCodeCommand& c) { cmd_DISABLE_FILAMENT_WIDTH_SENSOR(c); });
    gcode.register_command("ENABLE_FILAMENT_WIDTH_SENSOR",
                           [this](GCodeCommand& c) { cmd_ENABLE_FILAMENT_WIDTH_SENSOR(c); });
}

FilamentWidthSensor::~FilamentWidthSensor() = default;

void FilamentWidthSensor::adc_callback(double, double value)
{
    // Rounded to hundredths of a millimetre: a value of 0.3512 is 1.756 mm and is stored as 1.76.
    last_diameter_.store(std::round(value * SENSOR_RANGE * 100.0) / 100.0);
}

void FilamentWidthSensor::handle_ready()
{
    printer_.reactor()->set_timer(timer_, Reactor::NOW);
}

void FilamentWidthSensor::update_filament_array(double extruder_position)
{
    // With a delay of 70, filament measured at extruder position 100 is filed under 170, and the
    // next entry waits for position 110. A retraction gives a smaller key and adds nothing, so the
    // list stays in ascending order, as the test of its front entry needs.
    double key = extruder_position + delay_;
    if (measurements_.empty() || key >= measurements_.back().first + RECORD_SPACING)
        measurements_.emplace_back(key, last_diameter_.load());
}

void FilamentWidthSensor::run(const std::string& line, bool inside_command)
{
    // A command's own lines run inside its dispatch, which holds the busy flag.
    if (inside_command)
        printer_.gcode()->run_lines_unlocked({line});
    else
        printer_.gcode()->run_gcode_text(line);
}

double FilamentWidthSensor::extrude_factor_update_event(double eventtime)
{
    ToolHeadInterface* toolhead = printer_.toolhead();
    double e = toolhead != nullptr ? toolhead->get_position()[3] : 0.0;
    update_filament_array(e);
    // The present reading only decides whether there is filament; the factor comes from the older
    // entry at the front.
    double diameter = last_diameter_.load();
    if (diameter > NO_FILAMENT) {
        // At most one entry is used per pass, so further due entries follow a second apart. With
        // none due, the last factor stays.
        if (!measurements_.empty() && e >= measurements_.front().first) {
            double d = measurements_.front().second;
            measurements_.pop_front();
            if (d >= min_diameter_ && d <= max_diameter_) {
                char line[32];
                // The factor is the ratio of the cross-sections: nominal 1.75 over a measured 1.80
                // gives 94.5 %, sent as S95, and a measured 1.70 gives S106.
                std::snprintf(line, sizeof(line), "M221 S%d",
                              static_cast<int>(std::round(nominal_ * nominal_ / (d * d) * 100.0)));
                run(line);
            } else {
                run("M221 S100");
            }
        }
    } else {
        run("M221 S100");
        measurements_.clear();
    }
    // Once disabled, the timer must not plan another wake by itself.
    return active_ ? eventtime + 1.0 : Reactor::NEVER;
}

void FilamentWidthSensor::cmd_QUERY_FILAMENT_WIDTH(GCodeCommand&)
{
    printer_.gcode()->reply_info("");
}

void FilamentWidthSensor::cmd_RESET_FILAMENT_WIDTH_SENSOR(GCodeCommand&)
{
    // The timer keeps running, so new entries build up, and the factor stays at 100 % until the
    // first of them comes due.
    measurements_.clear();
    run("M221 S100", true);
}

void FilamentWidthSensor::cmd_DISABLE_FILAMENT_WIDTH_SENSOR(GCodeCommand&)
{
    if (active_) {
        active_ = false;
        printer_.reactor()->set_timer(timer_, Reactor::NEVER);
        // Old entries would be applied after a later enable, to filament that went by unmeasured.
        // The factor is put back here because no timer pass will do it any more.
        measurements_.clear();
        run("M221 S100", true);
    }
    printer_.gcode()->reply_info("");
}

void FilamentWidthSensor::cmd_ENABLE_FILAMENT_WIDTH_SENSOR(GCodeCommand&)
{
    // When the sensor is already active, the timer's planned wake is left alone.
    if (!active_) {
        active_ = true;
        printer_.reactor()->set_timer(timer_, Reactor::NOW);
    }
    printer_.gcode()->reply_info("");
}
