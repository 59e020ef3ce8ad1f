// A pulse-width output pin of an MCU (pin type "pwm"), by hardware PWM or by
// software PWM with a cycle time: configured with start and shutdown values
// and a maximum hold time, then given duty values 0..1 at print times, one
// command each, on a command queue of its own. Values are logical: a pin
// described with "!" is inverted here.
#pragma once

#include "mcu/mcu_chip.h"

#include <cstdint>
#include <string>

class MCU;
struct commandqueue;

class DSP_pwm {
public:
    // The largest value the MCU's hardware PWM duty fields hold.
    static constexpr double HARDWARE_VALUE_MAX = 65535.0;

    DSP_pwm(MCU& mcu, const PinParams& params);
    DSP_pwm(const DSP_pwm&) = delete;
    DSP_pwm& operator=(const DSP_pwm&) = delete;

    // Before the MCU is configured. 0 means no limit on the MCU.
    void set_max_hold(double seconds) { max_hold_ = seconds; }
    // Hardware PWM writes duty x the MCU's PWM full scale into 16-bit fields:
    // an MCU whose full scale does not fit them cannot drive hardware PWM
    // faithfully, so asking for it is a ConfigError naming the pin's section
    // and its "hardware_pwm" option.
    void set_cycle(double cycle_time, bool hardware);
    // Logical values, clamped to 0..1 (not a number gives 1).
    void set_initial_values(bool is_static, double start, double shutdown);
    MCU& get_mcu() { return mcu_; }

    // The configuration callback (phase as bit mask).
    void emit_config(int phase);
    // Sets the duty (clamped to 0..1) at the print time; a software PWM cycle
    // time above 1e-15 s replaces the configured one. Throws McuCommandError
    // for a static pin and before the configuration gave the pin its object id.
    void queue_duty(double print_time, double value, double cycle_time = 0.0);

    int oid() const { return oid_; }
    int pin() const { return pin_; }
    double start_value() const { return start_value_; }
    double shutdown_value() const { return shutdown_value_; }

private:
    MCU& mcu_;
    commandqueue* queue_ = nullptr;
    bool hardware_ = false;
    double cycle_time_ = 0.1;
    double max_hold_ = 2.0;
    int oid_ = 0;
    bool configured_ = false;
    int pin_ = 0;
    int invert_ = 0;
    double start_value_;
    double shutdown_value_;
    bool static_ = false;
    uint64_t last_clock_ = 0;
    uint64_t last_cycle_ticks_ = 0;
    double scale_ = 0.0;
    std::string pin_name_;
    std::string section_;
};
