/*
 * Watches one heater from a reactor timer that handle_ready starts and check_event keeps alive by
 * returning its next wake time. A check first rules out implausible readings, then accepts a
 * temperature near the target, follows an approach to it, or weighs the summed shortfall. The
 * approach and the sum live in members between checks. Faults leave through Heater::report_fault,
 * which takes the heater's non-recursive lock, so the caller must not hold it.
 */
#include "heaters/heater_check.h"

#include "heaters/heater.h"
#include "heaters/heater_fault.h"
#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/config_file.h"
#include "platform/log.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "platform/string_helpers.h"
#include "platform/clock.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace {
// Also sets the scale of error_: a check adds its shortfall in plain degrees, which equals
// degree-seconds only while checks run one second apart.
constexpr double CHECK_PERIOD = 1.0;
constexpr double FAULT_RECHECK = 5.0;
constexpr double JUMP_LIMIT = 10.0;
constexpr double COLD_LIMIT = -10.0;

std::string format_temperature(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", value);
    return text;
}
// A protection option within its limits; a value beyond them is reported
// (by the getter) and the default protects instead, so that no
// configuration can switch the protection off.
double protection_option(const ConfigFile& config, const std::string& section, const char* option,
                         double default_value, double minimum, double maximum)
{
    double value = config.read_float(section, option, default_value, minimum, maximum);
    return std::isfinite(value) && value >= minimum && value <= maximum ? value : default_value;
}
}  // namespace

// The Heater constructor asks for this module before it has finished, so only the name is taken
// here and the heater is looked up in handle_ready.
HeaterCheck::HeaterCheck(Printer& printer, const std::string& section)
    : printer_(printer), goal_time_(Reactor::NEVER)
{
    printer.on_event(event_key("open", MODULE_NUMBER, section), [this] { handle_ready(); });
    printer.on_event(event_key("shutdown", MODULE_NUMBER, section), [this] { handle_shutdown(); });
    std::vector<std::string> words = string_split(section, " ");
    heater_name_ = words.empty() ? section : words.back();
    const ConfigFile& config = *printer.configfile();
    hysteresis_ = protection_option(config, section, "hysteresis", 5.0, 0.0, MAX_HYSTERESIS);
    max_error_ = protection_option(config, section, "max_error", 120.0, 0.0, MAX_MAX_ERROR);
    heating_gain_ = protection_option(config, section, "heating_gain", 2.0, MIN_HEATING_GAIN, DBL_MAX);
    check_gain_time_ = protection_option(config, section, "check_gain_time", heater_name_ == "heater_bed" ? 60.0 : 20.0,
                                         MIN_CHECK_GAIN_TIME, MAX_CHECK_GAIN_TIME);
}

void HeaterCheck::handle_ready()
{
    if (!printer_.start_arg("debugoutput").empty())
        return;
    auto* heaters = find_heaters(printer_);
    heater_ = heaters != nullptr ? heaters->heater_by_name(heater_name_) : nullptr;
    // A check whose section names no heater has nothing to watch.
    if (heater_ == nullptr) {
        LOG_WARN("verify_heater", "no heater %s to check\n", heater_name_.c_str());
        return;
    }
    std::cout << "Starting heater checks for " << heater_name_ << std::endl;
    check_timer_ = printer_.reactor()->add_timer([this](double eventtime) { return check_event(eventtime); },
                                                 "check_event", Reactor::NOW);
}

// Makes the check due at once instead of at its next period; the timer is null when handle_ready
// returned early.
void HeaterCheck::handle_shutdown()
{
    if (check_timer_ != nullptr)
        printer_.reactor()->set_timer(check_timer_, Reactor::NOW);
}

double HeaterCheck::sensor_fault(double temperature, const std::string& detail)
{
    double last = heater_->last_reading();
    if (heater_fault_code(heater_name_, HeaterFault::sensor) >= 0)
        LOG_ERROR("verify_heater", "temp : %.2f last_temp : %.2f\n", temperature, last);
    heater_->report_fault(HeaterFault::sensor, detail);
    return monotonic_seconds() + FAULT_RECHECK;
}

double HeaterCheck::check_event(double eventtime)
{
    // After a shutdown the MCU reports nothing more (or zeros), and while it
    // is silent its last reading only grows old: neither says anything of
    // the sensor or the heater, and the shutdown's own reason stands.
    if (printer_.shutdown_pending_or_entered() || !heater_->mcu_answering())
        return eventtime + CHECK_PERIOD;
    std::pair<double, double> reading = heater_->get_temp(eventtime);
    double temperature = reading.first;
    double target = reading.second;
    if (std::fabs(eventtime - sample_time_) > 1.0) {
        double last = heater_->last_reading();
        // Compares the latest reading with the smoothed one. Once readings are over 5 seconds old
        // get_temp gives 0, so a heater last seen at 200 faults here too, as 200 - 0 exceeds 10.
        if (std::fabs(last - temperature) > JUMP_LIMIT)
            return sensor_fault(temperature, "reading " + format_temperature(last) + " far from " +
                                                 format_temperature(temperature));
        sample_time_ = eventtime;
    }
    if (temperature < COLD_LIMIT)
        return sensor_fault(temperature, "reading " + format_temperature(temperature) + " below " +
                                             format_temperature(COLD_LIMIT));
    if (temperature >= target - hysteresis_ || target <= 0.0) {
        if (target != 0.0 && approaching_)
            std::cout << "Heater " << heater_name_ << " within range of " << target << std::endl;
        approaching_ = false;
        starting_ = false;
        // With target 200 and hysteresis 5, a temperature of 195 to 205 clears the sum, while 210
        // leaves it as it was.
        if (temperature <= target + hysteresis_)
            error_ = 0.0;
        last_target_ = target;
        return eventtime + CHECK_PERIOD;
    }
    // The sum grows during an approach as well, but it can raise a fault only after the approach
    // has ended.
    error_ += target - hysteresis_ - temperature;
    if (approaching_) {
        // Each goal met sets the next from the present temperature: with a gain of 2, reaching 33
        // for a goal of 32 makes it 35, with a full check_gain_time to get there.
        if (temperature >= goal_temp_) {
            error_ = 0.0;
            starting_ = false;
            goal_temp_ = temperature + heating_gain_;
            goal_time_ = eventtime + check_gain_time_;
        } else if (eventtime >= goal_time_) {
            // A missed deadline is only logged here. The next check with the same target falls
            // through to the sum, which far from the target is already over its limit: at 30 of
            // 200 degrees one check adds 165, against a default max_error of 120.
            approaching_ = false;
            if (heater_fault_code(heater_name_, HeaterFault::heating) >= 0)
                LOG_ERROR("verify_heater", "Heater %s error !  target %.3f\n", heater_name_.c_str(), target);
        } else if (starting_) {
            // Until the first goal is met, a falling temperature pulls the goal down with it: from
            // 30 to 28, a goal of 32 becomes 30. The deadline stays.
            goal_temp_ = std::min(goal_temp_, temperature + heating_gain_);
        }
        last_target_ = target;
        return eventtime + CHECK_PERIOD;
    }
    // Only a changed target opens an approach; sagging below an unchanged one goes straight to the
    // sum.
    if (target != last_target_) {
        approaching_ = true;
        starting_ = true;
        goal_temp_ = temperature + heating_gain_;
        goal_time_ = eventtime + check_gain_time_;
        last_target_ = target;
        return eventtime + CHECK_PERIOD;
    }
    // With the defaults, staying 10 degrees low adds 10 - 5 = 5 per check, so from zero the 24th
    // check reaches 120 and faults.
    if (error_ < max_error_) {
        last_target_ = target;
        return eventtime + CHECK_PERIOD;
    }
    heater_->report_fault(HeaterFault::heating, "stays " + format_temperature(target - temperature) +
                                                     " below its target " + format_temperature(target));
    return monotonic_seconds() + FAULT_RECHECK;
}
