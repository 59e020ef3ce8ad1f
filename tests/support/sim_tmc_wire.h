// A TMC UART wire straight into the simulator's TMC2209 drivers of one UART
// pin, without link or firmware: each transfer reaches the drivers at once and
// their framed answer comes back; select-pin changes are recorded.
#pragma once

#include "drivers/tmc_uart_wire.h"
#include "sim/tmc_uart_module.h"

#include <utility>
#include <vector>

struct SimTmcWire : TMCUartWire {
    SimTmcDrivers& drivers;
    std::string pin;
    std::vector<std::string> requests;                 // every framed request, in order
    std::vector<std::pair<size_t, int>> select_changes;  // (pin index, level)

    SimTmcWire(SimTmcDrivers& sim_drivers, std::string uart_pin) : drivers(sim_drivers), pin(std::move(uart_pin)) {}

    std::optional<std::string> transfer(const std::string& request, int receive, uint64_t clock) override
    {
        requests.push_back(request);
        return drivers.transfer(pin, request, receive, clock);
    }
    void set_select(size_t index, int level) override { select_changes.emplace_back(index, level); }
};
