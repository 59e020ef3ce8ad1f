/*
 * Plays a chip on an SPI or I2C bus as a bank of byte registers. Sends and writes store into the
 * bank and are logged in writes_, while transfers and reads copy out of it, so a value written
 * over one bus call is seen by the next read. The first byte names a register and the following
 * bytes run on from there. Registers can be preset from a text list.
 */
#include "sim/machine/bus_device.h"

#include <cstdlib>

namespace {

constexpr uint8_t SPI_READ_FLAG = 0x80;

std::string trim(const std::string& text)
{
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

bool parse_byte(const std::string& text, uint8_t* value)
{
    std::string word = trim(text);
    if (word.empty())
        return false;
    char* end = nullptr;
    // Base 0 accepts "0x1F" as 31 and "010" as octal 8. The whole word must be used up, so "12z"
    // is refused.
    long number = std::strtol(word.c_str(), &end, 0);
    if (end == nullptr || *end != '\0' || number < 0 || number > 255)
        return false;
    *value = static_cast<uint8_t>(number);
    return true;
}

} // namespace

std::string SimBusDevice::spi_transfer(const std::string& data)
{
    // Byte 0 of the response stays zero, as it is exchanged while the address goes out. With
    // address 0x10 and three bytes, bytes 1 and 2 hold registers 0x10 and 0x11.
    std::string response(data.size(), '\0');
    if (data.empty())
        return response;
    uint8_t address = static_cast<uint8_t>(static_cast<uint8_t>(data[0]) & address_mask_);
    // The cast wraps the address, so register 0xFF is followed by 0x00.
    for (size_t i = 1; i < data.size(); ++i)
        response[i] = static_cast<char>(registers_[static_cast<uint8_t>(address + i - 1)]);
    return response;
}

void SimBusDevice::spi_send(const std::string& data)
{
    // Logged before any test, so empty sends and those with the read flag are recorded too, though
    // they change no register.
    writes_.push_back(data);
    if (data.empty() || (static_cast<uint8_t>(data[0]) & SPI_READ_FLAG) != 0)
        return;
    uint8_t address = static_cast<uint8_t>(static_cast<uint8_t>(data[0]) & address_mask_);
    for (size_t i = 1; i < data.size(); ++i)
        registers_[static_cast<uint8_t>(address + i - 1)] = static_cast<uint8_t>(data[i]);
}

std::string SimBusDevice::i2c_read(const std::string& reg, uint32_t length)
{
    // Only the first byte of reg counts; without one, reading starts at register 0.
    uint8_t address = reg.empty() ? 0 : static_cast<uint8_t>(reg[0]);
    std::string response(length, '\0');
    for (uint32_t i = 0; i < length; ++i)
        response[i] = static_cast<char>(registers_[static_cast<uint8_t>(address + i)]);
    return response;
}

void SimBusDevice::i2c_write(const std::string& data)
{
    writes_.push_back(data);
    if (data.empty())
        return;
    uint8_t address = static_cast<uint8_t>(data[0]);
    // A write of the address byte alone stores nothing.
    for (size_t i = 1; i < data.size(); ++i)
        registers_[static_cast<uint8_t>(address + i - 1)] = static_cast<uint8_t>(data[i]);
}

bool set_bus_registers(const std::string& text, SimBusDevice* device, std::string* error)
{
    size_t start = 0;
    // Equality is allowed so that an empty text or a trailing comma ends as an empty entry, which
    // is skipped.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string entry = trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!entry.empty()) {
            size_t equals = entry.find('=');
            uint8_t address = 0;
            uint8_t value = 0;
            if (equals == std::string::npos || !parse_byte(entry.substr(0, equals), &address) ||
                !parse_byte(entry.substr(equals + 1), &value)) {
                *error = "register entry \"" + entry + "\" is not ADDRESS=VALUE with bytes 0..255";
                return false;
            }
            // Entries are applied as they are read, so those before a bad one have already been
            // set when the function returns false.
            device->set_register(address, value);
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return true;
}
