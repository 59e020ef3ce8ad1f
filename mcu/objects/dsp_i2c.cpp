/*
 * Gives a device on an I2C bus its writes, bit changes and reads, and creates such a device from a
 * config section. The constructor prepares the configuration command, and emit_config adds it.
 * Until then writes are collected as restart commands; afterwards they go to the link on the
 * device's own queue. Reads always use the link and wait for the reply.
 */
#include "mcu/objects/dsp_i2c.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/mcu_command.h"
#include "mcu/objects/dsp_spi.h"
#include "mcu/objects/pin_mcu.h"

DSP_I2C::DSP_I2C(MCU& mcu, const std::string& bus, int address, int rate) : mcu_(mcu), bus_(bus), address_(address)
{
    // The id is taken here, not in the callback, because writes queued before the configuration
    // already carry it.
    oid_ = mcu_.new_object_id();
    // The bus number is read the way the SPI buses are named.
    config_command_ = "config_i2c id=" + std::to_string(oid_) + " i2c_bus=" + parse_spi_bus(bus) +
                      " rate=" + std::to_string(rate) + " address=" + std::to_string(address);
    queue_ = mcu_.new_command_queue();
    mcu_.add_config_callback([this](int phase) { emit_config(phase); });
}

void DSP_I2C::emit_config(int phase)
{
    // Configuration commands go out once, after phase 1.
    if (phase & MCU::PHASE_CONFIG)
        mcu_.add_setup_command(config_command_);
    // Set in whatever phase the callback runs, so writes also switch to the link when the
    // configuration phase is left out.
    configured_ = true;
}

std::string DSP_I2C::who() const
{
    return "I2C device " + std::to_string(oid_) + " on MCU '" + mcu_.get_name() + "'";
}

void DSP_I2C::write_or_queue(const std::string& text, const std::vector<std::string>& bytes, uint64_t min_clock,
                             uint64_t req_clock)
{
    // The bytes travel beside the command text rather than in it, so they need no formatting as
    // text.
    McuCommand command(text, bytes);
    if (configured_) {
        send_mcu_command(mcu_.link(), command, min_clock, req_clock, queue_);
        return;
    }
    if (mcu_setup_is_over(mcu_))
        throw McuCommandError(who() + ": a write before the device's configuration would never be sent");
    // The result is used only as a check. Encoding now reports a bad command to the caller that
    // made it, with the device named, and not later when the setup commands are sent.
    EncodedCommand encoded = encode_mcu_command(mcu_.link().dictionary(), command);
    if (!encoded.ok())
        throw McuCommandError(who() + ": " + encoded.error_text());
    mcu_.add_setup_command(command, true);
}

void DSP_I2C::i2c_write(const std::vector<uint8_t>& data, uint64_t min_clock, uint64_t req_clock)
{
    // Building the string from a range keeps zero bytes, which a C string would end at.
    write_or_queue("i2c_write id=" + std::to_string(oid_), {std::string(data.begin(), data.end())}, min_clock,
                   req_clock);
}

void DSP_I2C::i2c_modify_bits(const std::string& reg, const std::string& clear, const std::string& set,
                              uint64_t min_clock, uint64_t req_clock)
{
    // Both masks travel as one byte string, the bits to clear first: clear 0x0F and set 0x05 are
    // sent as the two bytes 0F 05.
    write_or_queue("i2c_modify_bits id=" + std::to_string(oid_), {reg, clear + set}, min_clock, req_clock);
}

ParseResult DSP_I2C::i2c_read(const std::string& reg, int read_len)
{
    McuCommand command("i2c_read id=" + std::to_string(oid_) + " read_len=" + std::to_string(read_len), {reg});
    // The reply is matched by this object id, so a response for another device on the same MCU is
    // not taken for it.
    return send_mcu_command_and_wait(mcu_.link(), command, "i2c_read_response", queue_, oid_, who());
}

std::unique_ptr<DSP_I2C> create_i2c_device(Printer& printer, const std::string& section, int default_address,
                                           int default_speed)
{
    const ConfigFile& config = *printer.configfile();
    const std::string mcu_name = config.read_string(section, "i2c_mcu", "mcu");
    MCU* mcu = mcu_by_name(printer, mcu_name);
    if (mcu == nullptr)
        throw ConfigError(section, "i2c_mcu",
                          config_error_text(section, "i2c_mcu", "names an MCU no section defines (\"" + mcu_name +
                                                                    "\")"));
    // Speeds below 100000 are outside the accepted range; the upper limit is the largest 32-bit
    // int.
    const int speed = config.read_int(section, "i2c_speed", default_speed, 100000, 2147483647);
    const std::string bus = config.read_string(section, "i2c_bus", "");
    // INT_MIN stands for "no default address". This is checked before the read below, so that a
    // missing option is reported as missing and the marker is never used as an address.
    if (default_address == INT_MIN && !config.has_option(section, "i2c_address"))
        throw ConfigError(section, "i2c_address", config_error_text(section, "i2c_address", "must be given"));
    // 0 to 127 is the range of a 7-bit I2C address.
    const int address = config.read_int(section, "i2c_address", default_address, 0, 127);
    return std::make_unique<DSP_I2C>(*mcu, bus, address, speed);
}
