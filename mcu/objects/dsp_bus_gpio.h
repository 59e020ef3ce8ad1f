// A digital output configured straight from a pin description, for devices
// that need an MCU pin next to their bus (a chip select, an enable line).
// Its level commands go on a command queue of its own when asked for, else
// on the link's default queue. Levels set before the MCU's configuration
// join its restart commands; later ones are sent with their clocks.
#pragma once

#include <cstdint>
#include <string>

class MCU;
class PrinterPins;
struct commandqueue;

class DSP_bus_gpio {
public:
    // The pin must be on `mcu` (no "!" or pull); section and option name it in
    // configuration errors. The initial level is 1 for any non-zero value.
    DSP_bus_gpio(MCU& mcu, PrinterPins& pins, const std::string& pin_description, int own_queue, int initial_value,
                 const std::string& section, const std::string& option);
    DSP_bus_gpio(const DSP_bus_gpio&) = delete;
    DSP_bus_gpio& operator=(const DSP_bus_gpio&) = delete;

    // The configuration callback (phase as bit mask).
    void emit_config(int phase);
    // Sets the level (1 for any non-zero value).
    void queue_level(int value, uint64_t min_clock = 0, uint64_t req_clock = 0);

    int get_oid() const { return oid_; }
    MCU& get_mcu() { return mcu_; }
    commandqueue* get_command_queue() const { return queue_; }

private:
    MCU& mcu_;
    int oid_ = 0;
    commandqueue* queue_ = nullptr;  // null: the link's default queue
    bool configured_ = false;        // the configuration callback has run
};
