// One heated element (the hotend "extruder" or the bed "heater_bed"): takes
// its sensor's readings on the MCU link's dispatch thread, keeps a smoothed
// temperature, runs its control law on every reading and queues the duty
// value on its PWM output. The host thread and the touch screen read and set
// it under the same non-recursive mutex.
//
// Any sensor fault found here (a raw value stuck near full scale, a reading
// outside the heater's range) switches the heater off and shuts the printer
// down: a heater must never be driven on a reading it cannot trust.
#pragma once

#include "heaters/control.h"
#include "heaters/heater_fault.h"
#include "heaters/heater_io.h"
#include "heaters/temperature_sensors.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class Printer;
class PrinterHeaters;
class GCodeCommand;

class Heater {
public:
    static constexpr double PWM_DELAY = 0.8;
    // A non-zero duty is sent again this long after its PWM time.
    static constexpr double PWM_REFRESH_TIME = 3.75;
    static constexpr double MAX_HOLD = 5.0;
    // Readings older than this (print time) make the heater report 0.
    static constexpr double READING_TIMEOUT = 5.0;
    // How far ahead of the MCU's clock switch_off_now queues its duty: the
    // time the command takes to reach the MCU.
    static constexpr double SWITCH_OFF_DELAY = 0.2;

    // Reads the section's options and builds the control law, the PWM output
    // and the heater check. A "control" other than "watermark" or "pid" is a
    // ConfigError.
    Heater(Printer& printer, PrinterHeaters& heaters, const std::string& section, TemperatureSensors& sensor,
           HeaterPins& pins);
    Heater(const Heater&) = delete;
    Heater& operator=(const Heater&) = delete;

    // The sensor callback (dispatch thread); takes the lock.
    void on_temperature(double read_time, double temperature, double raw);
    // The PWM output rule; called by a control law under the lock.
    void set_pwm(double read_time, double value);
    // Off now, from any thread, without waiting for the next reading: the
    // target becomes 0 and a duty of 0 is queued for the earliest time the
    // output takes it (a little ahead of the MCU's clock at the host event
    // time, never before the duty queued last). Returns that print time, or
    // 0 when the heater was off already and nothing was queued.
    double switch_off_now(double eventtime);

    // (temperature, target) at a host event time; 0 when the readings stopped.
    std::pair<double, double> get_temp(double eventtime);
    struct Status {
        double temperature, target, pwm;
    };
    Status get_status();
    // Clamps to [min_temp, max_temp], 0 stays 0; no lock (control laws).
    double set_temp(double degrees);
    // Swaps the law and switches the heater off; the caller owns the old law.
    std::unique_ptr<Control> set_control_law(std::unique_ptr<Control> control);
    bool control_busy(double eventtime);
    bool is_active();
    void set_target_unclamped(double value);

    // Writes the target under the lock and runs the target notification.
    void write_target(double target);
    double target();
    // Whether the control law still settles toward the target (under the lock).
    bool check_busy_now(double eventtime, double* target = nullptr);

    // A fault found on the host thread (the heater check): tells the fault
    // listeners, switches the heater off and shuts the printer down.
    void report_fault(HeaterFault fault, const std::string& detail);

    void cmd_SET_HEATER_TEMPERATURE(GCodeCommand& command);

    double pwm_delay() const { return PWM_DELAY; }
    double max_power() const { return max_power_; }
    double smooth_time() const { return smooth_time_; }
    double min_temp() const { return min_temp_; }
    double max_temp() const { return max_temp_; }
    double min_extrude_temp() const { return min_extrude_temp_; }
    double last_reading() const { return last_reading_temp_.load(); }
    bool can_extrude() const { return can_extrude_.load(); }
    // Whether the MCU of the heater's pin answers (its readings are fresh
    // for a reason of the sensor's, not of a silent MCU).
    bool mcu_answering() const { return pwm_->mcu_answering(); }
    const std::string& name() const { return name_; }
    const std::string& section() const { return section_; }
    Control* control() { return control_.get(); }
    std::mutex& mutex() { return mutex_; }

private:
    void notify_target_locked();
    // Under the lock: tells the listeners and switches the heater off; the
    // shutdown itself follows once the lock is released.
    void fault_locked(HeaterFault fault, const std::string& detail);

    Printer& printer_;
    PrinterHeaters& heaters_;
    std::string section_;
    std::string name_;
    double min_temp_;
    double max_temp_;
    double next_pwm_time_ = 0.0;
    double last_pwm_value_ = 0.0;
    double last_reading_time_ = 0.0;
    bool have_reading_ = false;
    std::atomic<double> last_reading_temp_{0.0};
    double smoothed_temp_ = 0.0;
    double smooth_time_ = 1.0;
    double inv_smooth_time_ = 1.0;
    double min_extrude_temp_;
    double target_ = 0.0;
    double last_notified_target_ = 0.0;
    std::atomic<bool> can_extrude_{false};
    double max_power_ = 1.0;
    double last_notified_temp_ = 0.0;
    double last_raw_ = 0.0;
    int stuck_count_ = 0;
    std::string pending_shutdown_;  // a fault's shutdown reason, sent once the lock is released
    std::unique_ptr<Control> control_;
    std::unique_ptr<HeaterPwmOutput> pwm_;
    std::mutex mutex_;
};
