// Register access of one TMC stepper driver by register name: what the
// driver module, its commands, its current setting and its virtual endstop
// read and write through (the UART implementation is dsp_tmc_uart.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

class DSP_TMC {
public:
    virtual ~DSP_TMC() = default;
    virtual int32_t get_register(const std::string& name) = 0;
    // The same read for a name handed over as `count` characters (not
    // necessarily followed by a terminator; null reads as no name).
    virtual int32_t get_register_by_cstr(const char* name, size_t count)
    {
        return get_register(name == nullptr ? std::string() : std::string(name, count));
    }
    // `print_time` NO_TIME: the write goes out at once.
    virtual void set_register(const std::string& name, uint32_t value, double print_time) = 0;

    static constexpr double NO_TIME = std::numeric_limits<double>::max();
};
