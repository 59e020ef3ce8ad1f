// An I2C device at a 7-bit address on an MCU's I2C bus. It owns an object id
// and a command queue; writes made before the MCU's configuration join its
// restart commands, later ones are sent with their clocks; reads wait for
// the MCU's reply. Register and data bytes travel apart from the command text.
//
// Threads: construction and configuration on the printer host thread; the
// other operations on the caller's thread (i2c_read blocks it, never for
// longer than the link's reply timeout).
#pragma once

#include "mcu/parse_result.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MCU;
class Printer;
struct commandqueue;

class DSP_I2C {
public:
    DSP_I2C(MCU& mcu, const std::string& bus, int address, int rate);
    DSP_I2C(const DSP_I2C&) = delete;
    DSP_I2C& operator=(const DSP_I2C&) = delete;

    // The configuration callback (phase as bit mask).
    void emit_config(int phase);
    void i2c_write(const std::vector<uint8_t>& data, uint64_t min_clock = 0, uint64_t req_clock = 0);
    // Returns the reply "i2c_read_response" (byte string "response"); McuCommandError
    // when it does not come within the link's reply timeout or the link is closed.
    ParseResult i2c_read(const std::string& reg, int read_len);
    // The MCU clears the bits of `clear`, then sets those of `set`, in the register.
    void i2c_modify_bits(const std::string& reg, const std::string& clear, const std::string& set,
                         uint64_t min_clock = 0, uint64_t req_clock = 0);

    int get_oid() const { return oid_; }
    MCU& get_mcu() { return mcu_; }
    int get_i2c_address() const { return address_; }
    commandqueue* get_command_queue() const { return queue_; }
    const std::string& config_command() const { return config_command_; }

private:
    std::string who() const;
    // Before the configuration: a restart command; after: sent with the clocks.
    void write_or_queue(const std::string& text, const std::vector<std::string>& bytes, uint64_t min_clock,
                        uint64_t req_clock);

    MCU& mcu_;
    std::string bus_;
    int address_;
    int oid_ = 0;
    std::string config_command_;
    commandqueue* queue_ = nullptr;
    bool configured_ = false;  // the configuration callback has run
};

// Builds the I2C device of a section: "i2c_mcu" (default "mcu"), "i2c_speed"
// (default_speed, at least 100000), "i2c_bus", "i2c_address" (0 .. 127,
// default_address; INT_MIN means the option must be given). An MCU name no
// section defines and a missing address without default are ConfigErrors.
std::unique_ptr<DSP_I2C> create_i2c_device(Printer& printer, const std::string& section, int default_address,
                                           int default_speed);
