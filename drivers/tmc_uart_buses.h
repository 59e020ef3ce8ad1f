// The TMC UART buses of a printer (printer object "tmc_uart"): one bus per
// UART pin, shared by every driver section that names that pin, each with
// its own MCU object id and command queue; the buses of one MCU share one
// lock. A bus configures the firmware's bit-banged UART ("61") and its select
// pins ("21") when its MCU collects its configuration, and carries its
// transfers over the MCU link (one "41" at a time, see tmc_uart_link.h).
#pragma once

#include "drivers/dsp_single_uart.h"
#include "drivers/tmc_uart_link.h"
#include "host/reactor.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class MCU;
class Printer;
struct commandqueue;

class TMCUartBuses {
public:
    // What a driver section gets of its bus.
    struct Driver {
        DSP_single_uart* bus = nullptr;
        std::vector<int> select_values;  // the select pins' levels while it is addressed
        ReactorMutex* lock = nullptr;    // shared by the buses of its MCU
        MCU* mcu = nullptr;
    };

    explicit TMCUartBuses(Printer& printer) : printer_(printer) {}
    TMCUartBuses(const TMCUartBuses&) = delete;
    TMCUartBuses& operator=(const TMCUartBuses&) = delete;

    // Finds or makes the bus of the section's "uart_pin" (with "tx_pin" and
    // "select_pins" of the first section on that pin) and registers the
    // driver on it. A section without "uart_pin", or one naming a pin of a
    // chip that is no MCU, is a ConfigError naming the section.
    Driver lookup_bus(const std::string& section, int address);

    size_t bus_count() const { return buses_.size(); }

    // What carries a bus's transfers: by default the MCU link (one "41" per
    // transfer); tests put the simulator's drivers there. Set before the
    // first bus is made.
    using WireFactory = std::function<std::unique_ptr<TMCUartWire>(
        MCU& mcu, const std::string& rx_pin, int oid, commandqueue* queue, const std::vector<int>& select_oids)>;
    void set_wire_factory(WireFactory factory) { wire_factory_ = std::move(factory); }

private:
    struct Bus {
        MCU* mcu = nullptr;
        std::string rx_pin;
        std::string tx_pin;
        int pullup = 0;
        int oid = 0;
        commandqueue* queue = nullptr;
        std::vector<std::string> select_pins;
        std::vector<int> select_oids;
        std::unique_ptr<TMCUartWire> wire;
        std::unique_ptr<DSP_single_uart> bus;

        void emit_config(int phase);
    };

    Bus& make_bus(const std::string& section, const std::string& key, MCU& mcu, const std::string& rx_pin,
                  int pullup, const std::string& tx_pin, const std::string& select_pins);
    // The select levels of a section's "select_pins": 1 for a pin, 0 for "!pin".
    std::vector<int> select_values_for(const std::string& section, const std::string& select_pins) const;

    Printer& printer_;
    std::map<std::string, std::unique_ptr<Bus>> buses_;  // by "chip:pin" of the UART pin
    std::map<MCU*, ReactorMutex> locks_;
    WireFactory wire_factory_;
};
