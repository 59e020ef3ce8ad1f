// A digital output pin of an MCU (pin type "digital_out"): configured with its
// start and shutdown levels and a maximum hold time, then set to on or off at
// print times, one level command each, on a command queue of its own. Levels
// are logical: a pin described with "!" is inverted here.
#pragma once

#include "mcu/mcu_chip.h"

#include <cstdint>
#include <string>

class MCU;
struct commandqueue;

class DSP_gpio {
public:
    DSP_gpio(MCU& mcu, const PinParams& params);
    DSP_gpio(const DSP_gpio&) = delete;
    DSP_gpio& operator=(const DSP_gpio&) = delete;

    // Before the MCU is configured. 0 means no limit on the MCU.
    void set_max_hold(double seconds) { max_hold_ = seconds; }
    // Logical start and shutdown levels; a static pin is only set at configuration.
    void set_initial_values(int start, int shutdown, bool is_static);
    MCU& get_mcu() { return mcu_; }

    // The configuration callback (phase as bit mask).
    void emit_config(int phase);
    // Sets the pin at the print time. Throws McuCommandError for a static pin
    // and before the MCU's configuration has given the pin its object id.
    void queue_level(bool value, double print_time);

    int oid() const { return oid_; }
    int pin() const { return pin_; }

private:
    MCU& mcu_;
    std::string pin_name_;
    int oid_ = 0;
    bool configured_ = false;
    int pin_ = 0;
    int invert_ = 0;
    int start_level_;
    int shutdown_level_;
    bool static_ = false;
    double max_hold_ = 2.0;
    uint64_t last_clock_ = 0;
    commandqueue* queue_ = nullptr;
};
