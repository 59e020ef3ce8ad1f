// Register access of one TMC2209 driver by register name over its UART bus
// (the UART implementation of DSP_TMC).
// Reads are repeated while their reply fails its check; every write is
// confirmed by the driver's IFCNT, the 8-bit count of the writes it took,
// read before and after it, and written again when the count did not move
// by exactly one.
#pragma once

#include "drivers/dsp_single_uart.h"
#include "drivers/dsp_tmc.h"
#include "drivers/tmc_registers.h"
#include "drivers/tmc_uart_buses.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Printer;

class DSP_TMC_uart : public DSP_TMC {
public:
    static constexpr int ATTEMPTS = 5;

    struct Setup {
        std::string name;            // the driver's name ("stepper_x"), for warnings
        DSP_single_uart* bus = nullptr;
        int address = 0;
        std::vector<int> select_values;
        bool debug_output = false;   // no transfers at all: reads give 0
        // The MCU clock of a print time; writes with a time go out at it.
        std::function<uint64_t(double print_time)> clock_at;
        // Where a write that stayed unconfirmed is reported (the log when empty).
        std::function<void(const std::string& text)> warn;
    };

    explicit DSP_TMC_uart(Setup setup);

    // Finds or makes the bus of a driver section's "uart_pin" and registers
    // the driver (its UART address) on it; see TMCUartBuses::lookup_bus.
    static TMCUartBuses::Driver lookup_bus(Printer& printer, const std::string& section, int address);

    // The value, -1 after ATTEMPTS replies that failed their check (or no
    // reply), 0 for a reply of the wrong length (not repeated).
    int32_t get_register(const std::string& name) override;
    void set_register(const std::string& name, uint32_t value, double print_time) override;

    // The IFCNT last read; -1 when none is held.
    int32_t ifcnt() const { return ifcnt_; }
    int address() const { return setup_.address; }
    const std::string& name() const { return setup_.name; }

private:
    uint8_t address_of(const std::string& name) const;
    // A read for the write check: a reply of the wrong length counts as failed (-1).
    int32_t read_count();

    Setup setup_;
    TMCRegisterTable registers_;
    int32_t ifcnt_ = -1;
};
