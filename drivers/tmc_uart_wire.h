// What carries the transfers of a TMC UART bus to the firmware: the MCU
// link in the printer (tmc_uart_link.h), the simulator's drivers in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class TMCUartWire {
public:
    virtual ~TMCUartWire() = default;
    // Sends the framed request once and waits for the bytes received after
    // it (`receive` of them); nothing when no answer came within the bound.
    // `clock` 0: at once; else the MCU clock the transfer goes out at.
    virtual std::optional<std::string> transfer(const std::string& request, int receive, uint64_t clock) = 0;
    // Drives select pin `index` of the bus to `level` at once.
    virtual void set_select(size_t index, int level) = 0;
};
