// The select pins of a TMC UART bus: MCU outputs whose levels choose which
// of the drivers wired to the one UART pin hears a transfer. Each pin is
// driven only when its level changes, so a run of transfers to one driver
// sets the pins once.
#pragma once

#include "drivers/tmc_uart_wire.h"

#include <cstddef>
#include <vector>

class DSP_analog_mux {
public:
    // `pins`: the number of select pins (at least one).
    DSP_analog_mux(TMCUartWire& wire, size_t pins) : wire_(wire), values_(pins, -1) {}

    // Drives the pins to a driver's select values, by position; values
    // beyond the bus's pins are not used.
    void activate(const std::vector<int>& select_values);

    size_t pin_count() const { return values_.size(); }
    // The level last commanded on each pin; -1 while none was.
    const std::vector<int>& values() const { return values_; }

private:
    TMCUartWire& wire_;
    std::vector<int> values_;
};
