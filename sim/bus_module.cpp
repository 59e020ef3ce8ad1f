#include "sim/bus_module.h"

namespace {

uint32_t param(const ParseResult& message, const char* name)
{
    auto found = message.int_params.find(name);
    return found == message.int_params.end() ? 0u : static_cast<uint32_t>(found->second);
}

std::string bytes(const ParseResult& message, const char* name)
{
    auto found = message.string_params.find(name);
    return found == message.string_params.end() ? std::string() : found->second;
}

int oid_of(const ParseResult& message)
{
    return static_cast<int>(param(message, "id"));
}

void ignore(const ParseResult&, FirmwareContext&) {}

} // namespace

SimBusDevice* BusModule::device_of(const ParseResult& message, bool spi, FirmwareContext& firmware)
{
    auto found = devices_.find(oid_of(message));
    SimBusDevice* device = nullptr;
    if (found != devices_.end() && found->second.spi == spi) {
        const Device& object = found->second;
        device = spi ? firmware.machine().spi_device(firmware.chip(), object.cs_pin)
                     : firmware.machine().i2c_device(firmware.chip(), object.address);
    }
    if (device == nullptr)
        ++without_device_;
    return device;
}

void BusModule::add_commands(FirmwareCommandTable& table)
{
    table["config_spi"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                               devices_[oid_of(message)] = Device{true, firmware.pin_name(param(message, "pin")), 0};
                           },
                           false};
    table["config_spi_without_cs"] = {[this](const ParseResult& message, FirmwareContext&) {
                                          devices_[oid_of(message)] = Device{true, "", 0};
                                      },
                                      false};
    table["config_i2c"] = {[this](const ParseResult& message, FirmwareContext&) {
                               devices_[oid_of(message)] =
                                   Device{false, "", static_cast<int>(param(message, "address"))};
                           },
                           false};
    for (const char* name : {"spi_set_bus", "spi_set_software_bus", "config_spi_shutdown"})
        table[name] = {ignore, false};
    table["spi_send"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                             if (SimBusDevice* device = device_of(message, true, firmware)) {
                                 ++writes_;
                                 device->spi_send(bytes(message, "data"));
                             }
                         },
                         false};
    table["spi_transfer"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                                 SimBusDevice* device = device_of(message, true, firmware);
                                 if (device == nullptr)
                                     return;
                                 ++transfers_;
                                 firmware.answer_bytes("spi_transfer_response id=" + std::to_string(oid_of(message)),
                                                       {device->spi_transfer(bytes(message, "data"))});
                             },
                             false};
    table["i2c_write"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                              if (SimBusDevice* device = device_of(message, false, firmware)) {
                                  ++writes_;
                                  device->i2c_write(bytes(message, "data"));
                              }
                          },
                          false};
    table["i2c_read"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                             SimBusDevice* device = device_of(message, false, firmware);
                             if (device == nullptr)
                                 return;
                             ++transfers_;
                             firmware.answer_bytes("i2c_read_response id=" + std::to_string(oid_of(message)),
                                                   {device->i2c_read(bytes(message, "reg"), param(message, "read_len"))});
                         },
                         false};
    table["i2c_modify_bits"] = {[this](const ParseResult& message, FirmwareContext& firmware) {
                                    SimBusDevice* device = device_of(message, false, firmware);
                                    if (device == nullptr)
                                        return;
                                    // The first half of the bits clears, the second half sets, from the register on.
                                    std::string reg = bytes(message, "reg");
                                    std::string bits = bytes(message, "clear_set_bits");
                                    size_t length = bits.size() / 2;
                                    std::string value = device->i2c_read(reg, static_cast<uint32_t>(length));
                                    for (size_t i = 0; i < length; ++i)
                                        value[i] = static_cast<char>((static_cast<uint8_t>(value[i]) &
                                                                      ~static_cast<uint8_t>(bits[i])) |
                                                                     static_cast<uint8_t>(bits[length + i]));
                                    ++writes_;
                                    device->i2c_write((reg.empty() ? std::string(1, '\0') : reg.substr(0, 1)) + value);
                                },
                                false};
}

void BusModule::on_new_configuration(FirmwareContext& firmware)
{
    (void)firmware;
    devices_.clear();
}

std::string BusModule::summary() const
{
    return std::to_string(transfers_) + " bus reads, " + std::to_string(writes_) + " bus writes, " +
           std::to_string(without_device_) + " bus messages without a device";
}
