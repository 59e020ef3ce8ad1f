// The PWM output of one fan section, shared by every fan module: turns a
// requested speed into an output value (cut-off below off_below, scaling by
// max_power), writes only when that value changes, spaces writes at least
// MIN_GAP apart on the print-time line, and kicks a fan that starts or jumps
// up with kick_start_time of full power. Host thread only, except the
// requested speed, which the touch screen may read from its own thread.
#pragma once

#include "heaters/fan_io.h"
#include "host/part_fan.h"

#include <atomic>
#include <memory>
#include <string>

class Printer;

class Fan : public PartFan {
public:
    static constexpr double MIN_GAP = 0.1;     // s of print time between writes
    static constexpr double RULE_DELAY = 0.1;  // s

    // Reads the fan options of the section and sets up its output. Without
    // pins the printer's pin registry makes them.
    Fan(Printer& printer, const std::string& section, double default_shutdown_speed, FanPins* pins = nullptr);
    Fan(const Fan&) = delete;
    Fan& operator=(const Fan&) = delete;

    // Applies the requested speed at the print time.
    void set_speed(double print_time);
    // Requests the speed (0..1) and applies it at the end of the queued moves.
    void set_speed_now(double value) override;
    // Requests the speed and applies it RULE_DELAY after the fan MCU's
    // present print time: the automatic fans' rules, which do not wait for
    // the queued moves.
    void set_speed_from_rule(double value);

    void set_requested_speed(double value) { requested_speed_.store(value); }
    double requested_speed() const { return requested_speed_.load(); }
    // What the touch screen shows: the requested speed in whole percent.
    int requested_percent() const { return static_cast<int>(requested_speed() * 100.0 + 0.5); }
    // The print time at a host event time on the fan's MCU.
    double print_time_at_host_time(double host_time) const { return output_->print_time_at_host_time(host_time); }

    struct Status {
        double speed;  // the output value last written
        double rpm;    // not measured: always 0
    };
    Status get_status() const { return {last_value_, 0.0}; }

    const std::string& name() const { return name_; }
    double max_power() const { return max_power_; }
    double off_below() const { return off_below_; }
    double kick_start_time() const { return kick_start_time_; }
    double last_value() const { return last_value_; }
    double last_time() const { return last_time_; }
    int tachometer_ppr() const { return tachometer_ppr_; }
    bool has_tachometer() const { return tachometer_ != nullptr; }
    // The speed last requested (0..1), as the part-fan readers see it.
    double speed() const override { return requested_speed(); }

private:
    void setup_tachometer(const std::string& section, FanPins& pins);
    void handle_request_restart(double print_time);

    Printer& printer_;
    std::string name_;
    double max_power_;
    double kick_start_time_;
    double off_below_;
    double last_value_ = 0.0;
    double last_time_ = 0.0;
    std::atomic<double> requested_speed_{0.0};
    int tachometer_ppr_ = 0;
    std::unique_ptr<FanTachometer> tachometer_;
    std::unique_ptr<FanPwmOutput> output_;
};
