// Register access of one TMC2209 driver by register name over its UART bus.
// Reads are repeated while their reply fails its check; every write is
// confirmed by the driver's IFCNT, the 8-bit count of the writes it took,
// read before and after it, and written again when the count did not move
// by exactly one.
#pragma once

#include "drivers/tmc_registers.h"
#include "drivers/tmc_uart.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// The register interface the driver module, its commands and its homing use.
class TMCRegisterAccess {
public:
    virtual ~TMCRegisterAccess() = default;
    virtual int32_t get_register(const std::string& name) = 0;
    // `print_time` NO_TIME: the write goes out at once.
    virtual void set_register(const std::string& name, uint32_t value, double print_time) = 0;

    static constexpr double NO_TIME = std::numeric_limits<double>::max();
};

class TMCUartAccess : public TMCRegisterAccess {
public:
    static constexpr int ATTEMPTS = 5;

    struct Setup {
        std::string name;            // the driver's name ("stepper_x"), for warnings
        TMCUartBus* bus = nullptr;
        int address = 0;
        std::vector<int> select_values;
        bool debug_output = false;   // no transfers at all: reads give 0
        // The MCU clock of a print time; writes with a time go out at it.
        std::function<uint64_t(double print_time)> clock_at;
        // Where a write that stayed unconfirmed is reported (the log when empty).
        std::function<void(const std::string& text)> warn;
    };

    explicit TMCUartAccess(Setup setup);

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
