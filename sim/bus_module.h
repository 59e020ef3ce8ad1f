// The firmware's SPI and I2C devices: "config_spi" (with the chip-select pin)
// or "config_spi_without_cs", "config_i2c" (bus, rate, address) configure a
// device object; the bus settings ("spi_set_bus", "spi_set_software_bus") and
// the SPI shutdown message are taken and kept no further. Writes
// ("spi_send", "i2c_write", "i2c_modify_bits") reach the machine's scripted
// device, which records them; "spi_transfer" and "i2c_read" are answered
// with the device's bytes ("spi_transfer_response", "i2c_read_response").
//
// An object whose chip select or address has no device on the machine
// answers nothing, as a bus with nothing on it gives the host no reply it
// could trust; such messages, and those for objects never configured, are
// counted and ignored.
#pragma once

#include "sim/firmware_module.h"

#include <cstdint>
#include <map>

class BusModule : public FirmwareModule {
public:
    void add_commands(FirmwareCommandTable& table) override;
    void on_new_configuration(FirmwareContext& firmware) override;
    std::string summary() const override;

    uint64_t transfers() const { return transfers_; }
    uint64_t writes() const { return writes_; }
    uint64_t without_device() const { return without_device_; }

private:
    struct Device {
        bool spi = true;
        std::string cs_pin;  // SPI; empty: no chip select
        int address = 0;     // I2C
    };

    // The machine's device behind a configured object; null (counted) when none.
    SimBusDevice* device_of(const ParseResult& message, bool spi, FirmwareContext& firmware);

    std::map<int, Device> devices_;
    uint64_t transfers_ = 0;
    uint64_t writes_ = 0;
    uint64_t without_device_ = 0;
};
