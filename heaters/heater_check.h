// The heater check, module "verify_heater <heater name>": once a second on
// the host thread it follows the heater's approach to a new target (it must
// gain heating_gain within check_gain_time), sums how far the heater stays
// below its target, and watches for implausible readings. A fault switches
// the heater off, shuts the printer down and tells the fault listeners.
#pragma once

#include <string>

class Printer;
class Heater;
struct ReactorTimer;

class HeaterCheck {
public:
    static constexpr int MODULE_NUMBER = 35;

    // The limits of the protection's options, wherever a value comes from
    // (the configuration at start, the settings codes): beyond them a dead
    // heater at full power would go unnoticed for a minute and more.
    static constexpr double MAX_HYSTERESIS = 20.0;       // degrees
    static constexpr double MAX_MAX_ERROR = 300.0;       // degree-seconds
    static constexpr double MIN_HEATING_GAIN = 1.0;      // degrees
    static constexpr double MIN_CHECK_GAIN_TIME = 1.0;   // seconds
    static constexpr double MAX_CHECK_GAIN_TIME = 120.0; // seconds

    HeaterCheck(Printer& printer, const std::string& section);

    void handle_ready();
    void handle_shutdown();
    // Returns the next wake time.
    double check_event(double eventtime);

    const std::string& heater_name() const { return heater_name_; }
    double hysteresis() const { return hysteresis_; }
    double max_error() const { return max_error_; }
    double heating_gain() const { return heating_gain_; }
    double check_gain_time() const { return check_gain_time_; }
    double error() const { return error_; }
    bool approaching() const { return approaching_; }
    bool starting() const { return starting_; }
    double goal_temperature() const { return goal_temp_; }
    double goal_time() const { return goal_time_; }
    // The check's reactor timer (null before the printer is ready); the file
    // printer runs a due check itself between two lines.
    ReactorTimer* check_timer() const { return check_timer_; }

private:
    double fault(double temperature, double eventtime);
    double sensor_fault(double temperature, const std::string& detail);

    Printer& printer_;
    std::string heater_name_;
    Heater* heater_ = nullptr;
    double hysteresis_;
    double max_error_;
    double heating_gain_;
    double check_gain_time_;
    bool approaching_ = false;
    bool starting_ = false;
    double last_target_ = 0.0;
    double goal_temp_ = 0.0;
    double error_ = 0.0;
    double goal_time_;
    double sample_time_ = 0.0;
    ReactorTimer* check_timer_ = nullptr;
};
