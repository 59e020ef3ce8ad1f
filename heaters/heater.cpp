#include "heaters/heater.h"

#include "heaters/control_bang_bang.h"
#include "heaters/control_pid.h"
#include "heaters/listener_table.h"
#include "heaters/printer_heaters.h"
#include "host/config_error.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "platform/string_helpers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace {

// Listener codes of the heaters that have them: (temperature, target); -1 none.
std::pair<int, int> listener_codes(const std::string& name)
{
    if (name == "extruder")
        return {1, 3};
    if (name == "heater_bed")
        return {0, 2};
    return {-1, -1};
}

// The stuck-sensor rule: raw sums this close to the top of the ADC's range
// mean an open or disconnected sensor when they repeat exactly.
constexpr double STUCK_RAW = 32760.0;
constexpr double STUCK_BAND = 656.0;
constexpr int STUCK_LIMIT = 15;
// Single-precision thresholds of the notifications.
constexpr double TEMP_NOTIFY_DELTA = 4.989999771118164;
constexpr double TARGET_NOTIFY_DELTA = 0.009999999776482582;

std::string format_number(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

}  // namespace

Heater::Heater(Printer& printer, PrinterHeaters& heaters, const std::string& section, TemperatureSensors& sensor,
               HeaterPins& pins)
    : printer_(printer), heaters_(heaters), section_(section)
{
    const ConfigFile& config = *printer.configfile();
    std::vector<std::string> words = string_split(section, " ");
    name_ = words.empty() ? section : words.back();
    min_temp_ = config.read_float(section, "min_temp", DBL_MIN, -273.15);
    max_temp_ = config.read_float(section, "max_temp", DBL_MIN, DBL_MIN, DBL_MAX, min_temp_);
    min_extrude_temp_ = config.read_float(section, "min_extrude_temp", 170.0, min_temp_, max_temp_);
    can_extrude_.store(min_extrude_temp_ <= 0.0);
    max_power_ = config.read_float(section, "max_power", 1.0, 0.0, 1.0);
    smooth_time_ = config.read_float(section, "smooth_time", 1.0, DBL_MIN, DBL_MAX, 0.0);
    inv_smooth_time_ = 1.0 / smooth_time_;

    // Without a law the heater could not act on its readings: refuse to start.
    std::string control = config.read_string(section, "control", "");
    if (control == "watermark")
        control_ = std::make_unique<ControlBangBang>(*this, config, section);
    else if (control == "pid")
        control_ = std::make_unique<ControlPID>(*this, config, section);
    else
        throw ConfigError(section, "control",
                          config_error_text(section, "control",
                                            "'" + control + "' is not a valid choice (watermark or pid)"));

    pwm_ = pins.make_pwm(section, "heater_pin", config.read_string(section, "heater_pin", ""));
    double cycle_time = config.read_float(section, "pwm_cycle_time", 0.1, DBL_MIN, DBL_MAX, 0.0, PWM_DELAY);
    pwm_->set_cycle(cycle_time);
    pwm_->set_max_hold(MAX_HOLD);

    // The sensor learns of the heater only once the heater is whole, so that
    // a refused configuration leaves no callback into a heater that never was.
    sensor.set_range(min_temp_, max_temp_);
    sensor.set_callback([this](double read_time, double temperature, double raw) {
        on_temperature(read_time, temperature, raw);
    });

    printer.create_module("verify_heater " + name_);
    printer.create_module("pid_calibrate");
    if (printer.gcode() != nullptr)
        printer.gcode()->register_keyed_command(
            "SET_HEATER_TEMPERATURE", "HEATER", name_,
            [this](GCodeCommand& command) { cmd_SET_HEATER_TEMPERATURE(command); });
    last_notified_temp_ = 0.0;
}

void Heater::on_temperature(double read_time, double temperature, double raw)
{
    std::string shutdown_reason;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::pair<int, int> codes = listener_codes(name_);
        if (std::fabs(temperature - last_notified_temp_) >= TEMP_NOTIFY_DELTA) {
            if (codes.first >= 0)
                heater_notify_temperature_listeners(codes.first);
            last_notified_temp_ = temperature;
        }
        if (std::fabs(STUCK_RAW - raw) < STUCK_BAND) {
            if (raw != last_raw_) {
                stuck_count_ = 0;
            } else if (++stuck_count_ > STUCK_LIMIT) {
                fault_locked(HeaterFault::sensor, "raw reading stuck at " + format_number(raw));
            }
        }
        last_raw_ = raw;
        // Both times are print times, and every reading is kept, so freshness,
        // smoothing and the checks never depend on the host clock's offset.
        // The first reading stands alone: smoothing it against the start value
        // of 0 would show a jump to the heater check right after a young MCU
        // starts reporting, and shut the printer down for nothing.
        double elapsed = have_reading_ ? read_time - last_reading_time_ : smooth_time_;
        have_reading_ = true;
        last_reading_temp_.store(temperature);
        last_reading_time_ = read_time;
        if (!(temperature >= min_temp_ && temperature <= max_temp_))
            fault_locked(HeaterFault::sensor, "reading " + format_number(temperature) + " outside " +
                                                  format_number(min_temp_) + " to " + format_number(max_temp_));
        control_->on_reading(read_time, temperature, target_);
        double adjust = std::min(elapsed * inv_smooth_time_, 1.0);
        smoothed_temp_ += (temperature - smoothed_temp_) * adjust;
        can_extrude_.store(smoothed_temp_ >= min_extrude_temp_);
        shutdown_reason.swap(pending_shutdown_);
    }
    // The shutdown path sets targets under this lock: it must run outside it.
    if (!shutdown_reason.empty())
        printer_.enter_shutdown_with_reason(shutdown_reason);
}

void Heater::fault_locked(HeaterFault fault, const std::string& detail)
{
    int code = heater_fault_code(name_, fault);
    if (code >= 0)
        heater_check_notify_listeners(code);
    target_ = 0.0;
    pending_shutdown_ = "Heater " + name_ + " " + heater_fault_text(fault) + ": " + detail;
}

void Heater::report_fault(HeaterFault fault, const std::string& detail)
{
    std::string reason;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        fault_locked(fault, detail);
        notify_target_locked();
        reason.swap(pending_shutdown_);
    }
    printer_.enter_shutdown_with_reason(reason);
}

void Heater::set_pwm(double read_time, double value)
{
    if (!(target_ > 0.0))
        value = 0.0;
    if ((read_time < next_pwm_time_ || last_pwm_value_ == 0.0) && std::fabs(value - last_pwm_value_) < 0.05)
        return;
    // Kept in double: single precision would lose the delay after weeks of MCU uptime.
    double pwm_time = read_time + PWM_DELAY;
    last_pwm_value_ = value;
    next_pwm_time_ = pwm_time + PWM_REFRESH_TIME;
    pwm_->queue_duty(pwm_time, value, 0.0);
}

double Heater::switch_off_now(double eventtime)
{
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = 0.0;
    notify_target_locked();
    if (last_pwm_value_ == 0.0)
        return 0.0;
    // The MCU takes a heater's duties in their order: the last one queued
    // (its PWM time is the refresh time's start) comes first.
    const double last_pwm_time = next_pwm_time_ - PWM_REFRESH_TIME;
    const double pwm_time = std::max(pwm_->print_time_at_host_time(eventtime) + SWITCH_OFF_DELAY, last_pwm_time);
    last_pwm_value_ = 0.0;
    next_pwm_time_ = pwm_time + PWM_REFRESH_TIME;
    pwm_->queue_duty(pwm_time, 0.0, 0.0);
    return pwm_time;
}

std::pair<double, double> Heater::get_temp(double eventtime)
{
    double print_time = pwm_->print_time_at_host_time(eventtime);
    std::lock_guard<std::mutex> lock(mutex_);
    double temperature = print_time - READING_TIMEOUT > last_reading_time_ ? 0.0 : smoothed_temp_;
    return {temperature, target_};
}

Heater::Status Heater::get_status()
{
    // A shut-down MCU holds every heater at its shutdown value, off: the
    // last value sent is no longer what the heater gets.
    const bool off = printer_.is_shutdown();
    std::lock_guard<std::mutex> lock(mutex_);
    return {smoothed_temp_, target_, off ? 0.0 : last_pwm_value_};
}

double Heater::set_temp(double degrees)
{
    if (degrees != 0.0)
        degrees = std::min(std::max(degrees, min_temp_), max_temp_);
    target_ = degrees;
    return degrees;
}

std::unique_ptr<Control> Heater::set_control_law(std::unique_ptr<Control> control)
{
    std::lock_guard<std::mutex> lock(mutex_);
    control_.swap(control);
    target_ = 0.0;
    return control;
}

bool Heater::control_busy(double eventtime)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return control_->check_busy(eventtime, smoothed_temp_, target_);
}

bool Heater::check_busy_now(double eventtime, double* target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (target != nullptr)
        *target = target_;
    return control_->check_busy(eventtime, smoothed_temp_, target_);
}

bool Heater::is_active()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return target_ != 0.0 || last_reading_temp_.load() > 50.0;
}

void Heater::set_target_unclamped(double value)
{
    write_target(value);
}

void Heater::write_target(double target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = target;
    notify_target_locked();
}

double Heater::target()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return target_;
}

void Heater::notify_target_locked()
{
    if (std::fabs(target_ - last_notified_target_) > TARGET_NOTIFY_DELTA) {
        int code = listener_codes(name_).second;
        if (code >= 0)
            heater_notify_temperature_listeners(code);
    }
    last_notified_target_ = target_;
}

void Heater::cmd_SET_HEATER_TEMPERATURE(GCodeCommand& command)
{
    double target = command.get_float("TARGET", 0.0);
    heaters_.set_temperature(*this, target, false);
}
