// An SPI device on an MCU: on one of the MCU's hardware SPI buses or on a
// software bus of three MCU pins, with or without a chip-select pin. It owns
// an object id and a command queue, configures the bus through MCU commands
// when the MCU is reached over an external link (not the shared-memory
// interface), and offers a write (spi_send) and a transfer that waits for the
// bytes read back (spi_transfer). Data bytes travel apart from the command
// text, so any byte value reaches the device as it is.
//
// Threads: construction and configuration on the printer host thread;
// spi_send and spi_transfer on the caller's thread (spi_transfer blocks it,
// never for longer than the link's reply timeout).
#pragma once

#include "mcu/parse_result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MCU;
class Printer;
struct commandqueue;

// "spi0" .. "spi3" give "0" .. "3"; any other text gives the empty text.
std::string parse_spi_bus(const std::string& bus);

class DSP_SPI {
public:
    // cs_pin: the chip-select pin's name (no chip prefix), empty for none;
    // software_pins: empty for a hardware bus, else MISO, MOSI and SCLK.
    DSP_SPI(MCU& mcu, const std::string& bus, const std::string& cs_pin, double rate, int mode,
            const std::vector<std::string>& software_pins);
    DSP_SPI(const DSP_SPI&) = delete;
    DSP_SPI& operator=(const DSP_SPI&) = delete;

    // The configuration callback (phase as bit mask).
    void emit_config(int phase);
    int get_oid() const { return oid_; }
    commandqueue* get_command_queue() const { return queue_; }
    MCU& get_mcu() { return mcu_; }
    // The bus command the configuration sends.
    const std::string& bus_command() const { return bus_command_; }

    // Writes the bytes. Before the configuration callback ran the write joins
    // the MCU's restart commands (the clocks are not used); afterwards it is
    // sent with the clocks on the device's queue. On an MCU without the
    // callback (the shared-memory interface) a write once the MCU's
    // configuration is over would never be sent: McuCommandError.
    void spi_send(const std::vector<uint8_t>& data, uint64_t min_clock = 0, uint64_t req_clock = 0);
    // Writes the bytes and returns the reply "spi_transfer_response" (its
    // byte string "response" holds the bytes read). McuCommandError when the
    // reply does not come within the link's reply timeout or the link is closed.
    ParseResult spi_transfer(const std::vector<uint8_t>& data);
    // Configures the message the MCU sends the device when it shuts down.
    void add_shutdown_message(int message);

private:
    std::string who() const;

    MCU& mcu_;
    std::string bus_;
    int cs_pin_ = 0;
    int oid_ = 0;
    std::string bus_command_;
    commandqueue* queue_ = nullptr;
    bool configured_ = false;  // the configuration callback has run
};

// Builds the SPI device of a configuration section: the chip-select pin from
// the option the caller names (empty: no chip select, on the main MCU),
// "spi_speed" (default_speed, at least 100000), and either a software bus
// ("spi_software_miso_pin", "spi_software_mosi_pin", "spi_software_sclk_pin",
// chosen when the last is set) or "spi_bus". Pins that cannot serve are
// ConfigErrors.
std::unique_ptr<DSP_SPI> create_spi_device(Printer& printer, const std::string& section, int mode,
                                           const std::string& cs_option, int default_speed,
                                           const std::string& share_type);
