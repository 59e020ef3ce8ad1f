/*
 * Creates SPI devices from their configuration section and turns their traffic into MCU commands.
 * create_spi_device resolves the pins and the bus and hands them to the constructor, which takes
 * an object id, builds the bus command and, for an MCU on an external link, registers emit_config.
 * That callback queues the bus command and sets configured_, the flag by which spi_send chooses
 * between a setup command and an immediate send. spi_transfer does not look at the flag: it sends
 * at once and waits.
 */
#include "mcu/objects/dsp_spi.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/mcu_command.h"
#include "mcu/modules.h"
#include "mcu/objects/pin_mcu.h"
#include "mcu/objects/pin_registry.h"

std::string parse_spi_bus(const std::string& bus)
{
    for (const char* known : {"spi0", "spi1", "spi2", "spi3"}) {
        // The digit is the fourth character of the matched name, so "spi2" gives "2". The match is
        // exact, case included.
        if (bus == known)
            return std::string(1, known[3]);
    }
    return "";
}

namespace {

// The fraction is cut off, so 1500000.7 gives "1500000". Zero and below give "0", because
// converting a negative double to unsigned is undefined.
std::string rate_text(double rate)
{
    return std::to_string(rate <= 0.0 ? 0u : static_cast<unsigned>(rate));
}

std::string bytes_of(const std::vector<uint8_t>& data)
{
    // Built from the iterator range, not from a C string, so zero bytes stay in the data.
    return std::string(data.begin(), data.end());
}

} // namespace

DSP_SPI::DSP_SPI(MCU& mcu, const std::string& bus, const std::string& cs_pin, double rate, int mode,
                 const std::vector<std::string>& software_pins)
    : mcu_(mcu), bus_(bus)
{
    const MessageDictionary& dictionary = mcu_.link().dictionary();
    cs_pin_ = dictionary.pin_number(cs_pin);
    oid_ = mcu_.new_object_id();
    const std::string id = std::to_string(oid_);
    // The object's own command is added here, while the bus command waits for the callback; both
    // carry the same id.
    if (mcu_.external_link() == 1) {
        if (cs_pin.empty())
            mcu_.add_setup_command("config_spi_without_cs id=" + id);
        else
            mcu_.add_setup_command("config_spi id=" + id + " pin=" + std::to_string(cs_pin_));
    }
    // Exactly three pins select the software bus, in the order MISO, MOSI, SCLK; with any other
    // number the hardware bus is used.
    if (software_pins.size() == 3) {
        bus_command_ = "spi_set_software_bus id=" + id + " miso_pin=" +
                       std::to_string(dictionary.pin_number(software_pins[0])) + " mosi_pin=" +
                       std::to_string(dictionary.pin_number(software_pins[1])) + " sclk_pin=" +
                       std::to_string(dictionary.pin_number(software_pins[2])) + " mode=" + std::to_string(mode) +
                       " rate=" + rate_text(rate);
    } else {
        bus_command_ = "spi_set_bus id=" + id + " spi_bus=" + parse_spi_bus(bus) + " mode=" + std::to_string(mode) +
                       " rate=" + rate_text(rate);
    }
    queue_ = mcu_.new_command_queue();
    // The callback holds this pointer, so the device must still exist when the MCU runs its
    // configuration.
    if (mcu_.external_link() == 1)
        mcu_.add_config_callback([this](int phase) { emit_config(phase); });
}

void DSP_SPI::emit_config(int phase)
{
    if (phase & MCU::PHASE_CONFIG)
        mcu_.add_setup_command(bus_command_);
    // Set on each call, whatever the phase bits: from here on spi_send sends directly on the
    // device's queue.
    configured_ = true;
}

std::string DSP_SPI::who() const
{
    return "SPI device " + std::to_string(oid_) + " on MCU '" + mcu_.get_name() + "'";
}

void DSP_SPI::spi_send(const std::vector<uint8_t>& data, uint64_t min_clock, uint64_t req_clock)
{
    McuCommand command("spi_send id=" + std::to_string(oid_), {bytes_of(data)});
    if (configured_) {
        send_mcu_command(mcu_.link(), command, min_clock, req_clock, queue_);
        return;
    }
    // Reached only while the callback has not run. Throwing tells the caller about a write that
    // would otherwise be lost in silence.
    if (mcu_setup_is_over(mcu_))
        throw McuCommandError(who() + ": spi_send after the MCU's configuration: the device is not configured "
                                      "through MCU commands on this MCU, and the write would never be sent");
    // Encoded only as a check, and the result is dropped: a command the dictionary cannot encode
    // fails here, in the caller's hands, and not later when the setup commands go out.
    EncodedCommand encoded = encode_mcu_command(mcu_.link().dictionary(), command);
    if (!encoded.ok())
        throw McuCommandError(who() + ": " + encoded.error_text());
    mcu_.add_setup_command(command, true);
}

ParseResult DSP_SPI::spi_transfer(const std::vector<uint8_t>& data)
{
    McuCommand command("spi_transfer id=" + std::to_string(oid_), {bytes_of(data)});
    // The reply is matched by its name and this object id, so replies to other SPI devices are not
    // taken for this one; who() names the device in an error.
    return send_mcu_command_and_wait(mcu_.link(), command, "spi_transfer_response", queue_, oid_, who());
}

void DSP_SPI::add_shutdown_message(int message)
{
    // The shutdown message is an MCU object with an id of its own, tied to this device through
    // spi_id.
    const int shutdown_oid = mcu_.new_object_id();
    mcu_.add_setup_command("config_spi_shutdown id=" + std::to_string(shutdown_oid) +
                           " spi_id=" + std::to_string(oid_) + " shutdown_msg=" + std::to_string(message));
}

std::unique_ptr<DSP_SPI> create_spi_device(Printer& printer, const std::string& section, int mode,
                                           const std::string& cs_option, int default_speed,
                                           const std::string& share_type)
{
    const ConfigFile& config = *printer.configfile();
    PrinterPins& pins = *find_pins(printer);
    const std::string cs_description = config.read_string(section, cs_option, "");
    // The main MCU is only the fallback: a chip-select pin decides the MCU below, so "extra:PB7"
    // puts the device on the chip "extra".
    MCU* mcu = find_mcu(printer);
    std::string cs_pin;
    if (!cs_description.empty()) {
        const PinParams& params = pins.resolve(cs_description, false, false, share_type, section, cs_option);
        mcu = &pin_mcu(params, section, cs_option);
        cs_pin = params.pin;
    }
    const double speed = config.read_int(section, "spi_speed", default_speed, 100000, 2147483647);
    std::string bus;
    std::vector<std::string> software_pins;
    if (!config.read_string(section, "spi_software_sclk_pin", "").empty()) {
        // The option's name doubles as the share type. Two devices may therefore name the same pin
        // as their "spi_software_sclk_pin", but a pin used as clock by one and as MISO by another
        // is refused.
        for (const char* option : {"spi_software_miso_pin", "spi_software_mosi_pin", "spi_software_sclk_pin"}) {
            const std::string description = config.read_string(section, option, "");
            software_pins.push_back(pins.resolve(description, false, false, option, section, option).pin);
        }
    } else {
        bus = config.read_string(section, "spi_bus", "");
    }
    // Can be null only without a chip-select pin, since pin_mcu throws rather than return no MCU.
    if (mcu == nullptr)
        throw ConfigError(section, cs_option,
                          config_error_text(section, cs_option, "is not set and there is no main MCU to use"));
    return std::make_unique<DSP_SPI>(*mcu, bus, cs_pin, speed, mode, software_pins);
}
