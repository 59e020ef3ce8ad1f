// The host side of the TMC2209 drivers' single-wire UART, which the firmware
// drives bit by bit on ordinary MCU pins: the datagrams (sync byte, address,
// register, value, CRC-8) framed in 10-bit UART units, and the bus
// (DSP_single_uart) that carries one transfer at a time for every driver
// wired to one UART pin, optionally choosing a driver by the levels of its
// select pins (DSP_analog_mux) first.
//
// The bus reaches the firmware through a TMCUartWire: one "41" per transfer,
// never repeated (a repeated write would move the driver's IFCNT twice), one
// transfer in flight, and a bounded wait for its "86".
#pragma once

#include "drivers/dsp_analog_mux.h"
#include "drivers/tmc_uart_wire.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tmc_uart {

constexpr uint8_t REQUEST_SYNC = 0xF5;
constexpr uint8_t REPLY_SYNC = 0x05;
constexpr uint8_t MASTER_ADDRESS = 0xFF;
constexpr int READ_REPLY_BYTES = 10;

// The drivers' CRC-8: polynomial 0x07, initial 0, each byte fed least
// significant bit first, no final inversion.
uint8_t crc8(const uint8_t* bytes, size_t count);
// The datagram bytes as 10-bit units (start bit 0, data LSB first, stop bit
// 1) packed into bytes, the first bit on the wire in bit 0 of the first byte.
std::string frame(const std::vector<uint8_t>& datagram);
// The register value of a read reply: -1 when the reply is not exactly the
// reply the driver should send for `reg` (sync, master address, register,
// CRC, start and stop bits); nothing when it is not 10 bytes long.
std::optional<int64_t> decode_read_reply(const std::string& reply, uint8_t reg);

} // namespace tmc_uart

class DSP_single_uart {
public:
    // `select_pins`: the number of select pins the bus has (0: none, and no mux).
    DSP_single_uart(TMCUartWire& wire, size_t select_pins);

    // A read request (5 bytes on the wire) and a write request or reply (10):
    // the datagram with the given first byte, its CRC, framed.
    static std::string encode_read_request(uint8_t sync, uint8_t address, uint8_t reg);
    static std::string encode_write_request(uint8_t sync, uint8_t address, uint8_t reg, uint32_t value);

    // Registers a driver by its select values and address; returns its
    // select values cut to the bus's pins (values beyond them are dropped).
    std::vector<int> add_driver(std::vector<int> select_values, int address);
    // The register's value; -1 when the reply failed its check or none came
    // (an empty reply: no driver answered); nothing when the reply had bytes
    // but the wrong length.
    std::optional<int64_t> read_register(const std::vector<int>& select_values, int address, uint8_t reg);
    // Writes the value at `clock` (0: at once); whether the driver took it
    // is the caller's to find out (its IFCNT).
    void send_datagram(const std::vector<int>& select_values, int address, uint8_t reg, uint32_t value,
                       uint64_t clock);

    size_t driver_count() const { return drivers_.size(); }
    // The bus's select pins; null when it has none.
    const DSP_analog_mux* mux() const { return mux_.get(); }

private:
    TMCUartWire& wire_;
    std::unique_ptr<DSP_analog_mux> mux_;
    std::map<std::vector<int>, int> drivers_;
};
