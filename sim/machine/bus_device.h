// A simulated device on an SPI or I2C bus, as tests script it: a bank of 256
// byte registers with an auto-incrementing address, and a record of every
// write the firmware delivered to it.
//
// SPI: the first byte of a message is the register address (its top bits,
// the read and multi-byte flags of common sensors, are masked off with the
// address mask); in a transfer the device answers 0 for that byte and then
// the registers from the address on, one per further byte. A plain send with
// the read flag clear stores the further bytes from the address on.
// I2C: a read sends the register address bytes (only the first one selects
// the register; none reads from 0) and gets read_len registers back; a write's
// first byte is the register and the rest are stored from it on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class SimBusDevice {
public:
    // `address_mask` applies to the first byte of SPI messages.
    explicit SimBusDevice(uint8_t address_mask = 0x3F) : address_mask_(address_mask) { registers_.fill(0); }

    void set_register(uint8_t address, uint8_t value) { registers_[address] = value; }
    uint8_t register_value(uint8_t address) const { return registers_[address]; }

    std::string spi_transfer(const std::string& data);
    void spi_send(const std::string& data);
    std::string i2c_read(const std::string& reg, uint32_t length);
    void i2c_write(const std::string& data);

    // Every write delivered (spi_send, i2c_write), in order, as raw bytes.
    const std::vector<std::string>& writes() const { return writes_; }

private:
    uint8_t address_mask_;
    std::array<uint8_t, 256> registers_;
    std::vector<std::string> writes_;
};

// Reads "ADDRESS=VALUE, ..." (numbers decimal or 0x hexadecimal, 0..255) into
// the device; false with *error on a malformed entry.
bool set_bus_registers(const std::string& text, SimBusDevice* device, std::string* error);
