// The TMC2209 stepper drivers behind the firmware's bit-banged single-wire
// UART. "61" sets up a UART on a pin (with its bit time), "21"/"62" are the
// digital outputs that may select one of several drivers on it (they stay
// with the output module; this module only reads their levels through the
// machine), "41" carries a framed datagram and is answered with "86" once the
// bits have crossed the wire at the UART's bit time.
//
// Each driver is a register file keyed by its UART pin and address (and the
// select levels at the transfer): it checks the sync byte, the address and
// the CRC of what it receives, counts accepted writes in IFCNT (8 bits,
// wrapping), frames its replies and records every write with its clock.
// Faults per driver come from the simulator's options: a bad CRC, a wrong
// master address, a short reply, no reply, an empty reply (no driver on the
// wire), a reply later than the host waits, IFCNT stuck or started just
// below its wrap.
#pragma once

#include "sim/firmware_module.h"
#include "sim/tmc_fault.h"

#include <array>
#include <functional>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The driver's CRC-8 (polynomial 0x07, bits fed least significant first).
uint8_t sim_tmc_crc(const std::string& bytes);
// Datagram bytes to the 10-bit UART units on the wire, and back (nothing when
// a start or stop bit is wrong or the bits do not fill whole units).
std::string sim_tmc_frame(const std::string& bytes);
std::optional<std::string> sim_tmc_unframe(const std::string& wire, size_t units);

class SimTmc2209 {
public:
    struct Write {
        uint8_t reg;
        uint32_t value;
        uint64_t clock;
    };

    explicit SimTmc2209(int address) : address_(address) {}

    void add_fault(const SimTmcFault& fault);
    // Handles one request datagram (not framed). A write is taken or dropped
    // (bad CRC, other address) and answers nothing; a read answers the reply
    // datagram (not framed), or nothing when the driver stays silent.
    std::optional<std::string> receive(const std::string& datagram, uint64_t clock);

    uint32_t reg(uint8_t address) const { return registers_[address & 0x7F]; }
    uint8_t ifcnt() const { return ifcnt_; }
    const std::vector<Write>& writes() const { return writes_; }
    // "ifcnt=N writes=W RR=VVVVVVVV ...": the count, the writes taken and
    // every register ever written (hexadecimal, by address).
    std::string registers_text() const;
    // True (and counted) when this answer is one the late reply fault holds back.
    bool take_late_reply();
    // True when the last datagram received was met by the empty reply fault.
    bool answered_empty() const { return answered_empty_; }
    // SGTHRS and TCOOLTHRS both set: a stall raises DIAG.
    bool stall_armed() const { return registers_[0x40] != 0 && registers_[0x14] != 0; }

private:
    bool take_reply_fault(SimTmcFaultKind kind);

    int address_;
    std::array<uint32_t, 128> registers_{};
    uint8_t ifcnt_ = 0;
    bool ifcnt_stuck_ = false;
    bool answered_empty_ = false;
    std::map<SimTmcFaultKind, int> reply_faults_;  // kind -> replies left (-1: every one)
    std::vector<Write> writes_;
};

// The drivers of a machine, keyed by UART pin and address.
class SimTmcDrivers {
public:
    explicit SimTmcDrivers(std::vector<SimTmcFault> faults = {}) : faults_(std::move(faults)) {}
    SimTmc2209& driver(const std::string& pin, int address);
    const SimTmc2209* find(const std::string& pin, int address) const;
    // The drivers on a UART pin, behind any select levels.
    struct OnWire {
        std::string wire;  // "PF10" or "PF10/10"
        int address;
        const SimTmc2209* driver;
    };
    std::vector<OnWire> on_wires_of(const std::string& pin) const;
    // Where a transfer for an address goes on a pin: the select levels that
    // name the driver's wire ("" without select pins), nothing when no driver
    // of that address is routed to the pin.
    using Route = std::function<std::optional<std::string>(int address)>;
    // A framed request on the wire of `pin`: the framed reply of `receive`
    // bytes (empty for a write, nothing for a silent driver). Behind select
    // levels the driver is that of "pin/levels"; faults name the pin alone.
    // `late`, when given, tells whether the driver's answer is one its late
    // reply fault holds back; `at_once` whether the firmware answers at once,
    // without waiting for the wire (the empty reply fault).
    std::optional<std::string> transfer(const std::string& pin, const std::string& wire, int receive, uint64_t clock,
                                        const Route& route = nullptr, bool* late = nullptr, bool* at_once = nullptr);

private:
    std::vector<SimTmcFault> faults_;
    std::map<std::pair<std::string, int>, SimTmc2209> drivers_;
};

class TmcUartModule : public FirmwareModule {
public:
    explicit TmcUartModule(std::vector<SimTmcFault> faults = {}) : drivers_(std::move(faults)) {}

    void add_commands(FirmwareCommandTable& table) override;
    void on_new_configuration(FirmwareContext& firmware) override;
    std::string summary() const override;

    const SimTmcDrivers& drivers() const { return drivers_; }
    uint64_t transfers() const { return transfers_; }

private:
    struct Uart {
        std::string rx_pin;
        std::string tx_pin;
        uint64_t bit_ticks = 0;
    };

    std::map<int, Uart> uarts_;
    SimTmcDrivers drivers_;
    uint64_t transfers_ = 0;
    uint64_t unknown_ = 0;
};
