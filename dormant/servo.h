// A hobby servo on a PWM pin: a pulse every 20 ms whose width sets its
// position. "SET_SERVO SERVO=<name>" moves it to an ANGLE or a raw pulse
// WIDTH at the end of the queued moves, two changes at least 0.1 s of print
// time apart. Host thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

class ConfigFile;
class DSP_pwm;
class GCodeCommand;
class Printer;

class PrinterServo {
public:
    static constexpr double CYCLE_TIME = 0.02;      // s
    static constexpr double DUTY_PER_SECOND = 50.0;  // cycles a second: width x this = duty
    static constexpr double MIN_CHANGE_INTERVAL = 0.1;

    // Where a duty goes at a print time.
    using Output = std::function<void(double print_time, double duty)>;

    // The options alone, with the output given (no pin, nothing registered).
    PrinterServo(const ConfigFile& config, const std::string& section, Output output);
    // The options, the pin on its MCU (started at the initial duty, 0 on
    // shutdown) and SET_SERVO.
    PrinterServo(Printer& printer, const std::string& section);
    ~PrinterServo();
    PrinterServo(const PrinterServo&) = delete;
    PrinterServo& operator=(const PrinterServo&) = delete;

    // The duty of an angle (limited to 0..maximum angle) and of a width
    // (0 stays 0, otherwise limited to the width range).
    double angle_value(double angle) const;
    double width_value(double width) const;
    double initial_duty() const { return initial_duty_; }
    double last_value() const { return last_value_; }
    double last_value_time() const { return last_value_time_; }

    // Sends the duty at the print time, no sooner than 0.1 s after the last
    // change; the same duty again is not sent.
    void queue_value(double print_time, double duty);
    // SET_SERVO with the tool head's queue end as the print time.
    void set_servo(GCodeCommand& command, double queue_end_time);
    void cmd_SET_SERVO(GCodeCommand& command);

private:
    void read_options(const ConfigFile& config, const std::string& section);

    Printer* printer_ = nullptr;
    double min_width_ = 0.001;
    double max_width_ = 0.002;
    double max_angle_ = 180.0;
    double width_per_degree_ = 0.0;
    double initial_duty_ = 0.0;
    double last_value_ = 0.0;
    double last_value_time_ = 0.0;
    std::unique_ptr<DSP_pwm> pin_;
    Output output_;
};
