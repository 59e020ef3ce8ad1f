// The firmware's SPI and I2C devices: "config_spi" (with the chip-select pin)
// or "config_spi_without_cs", "config_i2c" (bus, rate, address) configure a
// device object; the bus settings ("spi_set_bus", "spi_set_software_bus") and
// the SPI shutdown message are taken and kept no further. Writes
// ("spi_send", "i2c_write", "i2c_modify_bits") reach the machine's scripted
// device, which records them; "spi_transfer" and "i2c_read" are answered
// with the device's bytes ("spi_transfer_response", "i2c_read_response").
//
// The accelerometer ("config_adxl345" on an SPI object whose chip select
// has one of the machine's accelerometers): "09" with a clock and rest ticks
// starts the chip at that clock ("adxl345_start"), then every tick sends the
// whole blocks of 8 samples (48 bytes) the programmed rate has made by then
// ("adxl345_data", numbered); "09" with 0 and 0 sends what is left (one
// short block at most) and answers "adxl345_end" with the next block's
// number, and answers a repeated stop with the same end. A chip that stops
// answering sends nothing from its start on. SPI transfers and writes to the
// chip reach its registers, unless the simulator's file scripts a device at
// that chip select, which then answers.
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
    void on_tick(FirmwareContext& firmware) override;
    void on_shutdown(FirmwareContext& firmware) override;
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

    struct Accelerometer {
        int spi_oid = 0;
        bool measuring = false;
        bool started = false;   // "adxl345_start" sent
        bool stuck = false;     // a silent chip: nothing more is sent
        double start_time = 0.0;
        double rate = 0.0;
        uint64_t next_index = 0;
        uint16_t sequence = 0;
        std::string last_end;   // answered again for a repeated stop
    };

    // The machine's accelerometer behind an SPI object's chip select; null when none.
    SimAccelerometer* spi_accelerometer(const ParseResult& message, FirmwareContext& firmware);
    // The machine's accelerometer of an accelerometer object; null when none.
    SimAccelerometer* accelerometer_of(const Accelerometer& object, FirmwareContext& firmware);
    // Sends the whole blocks made by `time`, and with `rest` a last short one.
    void send_blocks(int oid, Accelerometer& object, SimAccelerometer& chip, double time, bool rest,
                     FirmwareContext& firmware);
    void stop_accelerometer(int oid, Accelerometer& object, FirmwareContext& firmware);

    std::map<int, Device> devices_;
    std::map<int, Accelerometer> accelerometers_;
    uint64_t transfers_ = 0;
    uint64_t writes_ = 0;
    uint64_t without_device_ = 0;
};
