/*
 * Turns the pin options of a driver section into a shared UART bus and the handle the driver uses
 * to reach it. A lookup resolves the pins, finds the bus by its UART pin or builds it, and then
 * registers the driver with its own select levels. Building only reserves ids and a queue and
 * installs a callback; the setup commands are produced later, when the MCU runs that callback.
 * Buses and locks stay in maps of this object, and the handles point into them, so it must outlive
 * every driver.
 */
#include "drivers/tmc_uart_buses.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/message_dictionary.h"
#include "mcu/modules.h"
#include "mcu/objects/pin_registry.h"
#include "platform/clock.h"
#include "platform/string_helpers.h"

namespace {

// One share type per role: every section on the pin gets the same record back.
const char* const RX_SHARE = "tmc_uart_rx";
const char* const TX_SHARE = "tmc_uart_tx";
const char* const SELECT_SHARE = "tmc_uart_select";
// 50 us a bit: a 20000 bit/s line.
constexpr double BIT_TIME = 5e-5;

// Pieces are trimmed and empty ones dropped, so "PA1, ,PA2," yields two pins and an empty option
// yields none. Pin registration and level parsing both use this split, which keeps their positions
// aligned.
std::vector<std::string> split_pins(const std::string& text)
{
    std::vector<std::string> pins;
    for (const std::string& piece : string_split(text, ",")) {
        std::string pin = ConfigFile::trim(piece);
        if (!pin.empty())
            pins.push_back(pin);
    }
    return pins;
}

} // namespace

TMCUartBuses::Driver TMCUartBuses::lookup_bus(const std::string& section, int address)
{
    ConfigFile& config = *printer_.configfile();
    PrinterPins& pins = *find_pins(printer_);
    const std::string uart_text = config.read_string(section, "uart_pin", "");
    if (uart_text.empty())
        throw ConfigError(section, "uart_pin", config_error_text(section, "uart_pin", "must be given"));
    const PinParams& uart = pins.resolve(uart_text, false, true, RX_SHARE, section, "uart_pin");
    // A pin can belong to a chip of another kind; the cast then gives null, and the section is
    // refused before any bus is made.
    MCU* mcu = dynamic_cast<MCU*>(uart.chip);
    if (mcu == nullptr)
        throw ConfigError(section, "uart_pin",
                          config_error_text(section, "uart_pin", "'" + uart_text + "' is not a pin of an MCU"));
    // Without "tx_pin" the UART pin serves both directions.
    std::string tx_pin = uart.pin;
    const std::string tx_text = config.read_string(section, "tx_pin", "");
    if (!tx_text.empty())
        tx_pin = pins.resolve(tx_text, false, false, TX_SHARE, section, "tx_pin").pin;
    const std::string select_text = config.read_string(section, "select_pins", "");

    // The chip name is part of the key, so equal pin names on two MCUs give two separate buses.
    const std::string key = uart.chip_name + ":" + uart.pin;
    auto found = buses_.find(key);
    Bus& bus = found != buses_.end() ? *found->second
                                     : make_bus(section, key, *mcu, uart.pin, uart.pull, tx_pin, select_text);
    Driver driver;
    driver.bus = bus.bus.get();
    driver.select_values = bus.bus->add_driver(select_values_for(section, select_text), address);
    // make_bus has already entered the lock for this MCU. Map elements do not move when others are
    // added, so the pointer stays good as more MCUs appear.
    driver.lock = &locks_[mcu];
    driver.mcu = mcu;
    return driver;
}

TMCUartBuses::Bus& TMCUartBuses::make_bus(const std::string& section, const std::string& key, MCU& mcu,
                                          const std::string& rx_pin, int pullup, const std::string& tx_pin,
                                          const std::string& select_pins)
{
    auto bus = std::make_unique<Bus>();
    bus->mcu = &mcu;
    bus->rx_pin = rx_pin;
    bus->tx_pin = tx_pin;
    bus->pullup = pullup;
    bus->oid = mcu.new_object_id();
    bus->queue = mcu.new_command_queue();
    PrinterPins& pins = *find_pins(printer_);
    for (const std::string& text : split_pins(select_pins)) {
        bus->select_pins.push_back(pins.resolve(text, true, false, SELECT_SHARE, section, "select_pins").pin);
        // Ids are stored at the same index as their pins; emit_config pairs the two lists by
        // position.
        bus->select_oids.push_back(mcu.new_object_id());
    }
    if (wire_factory_) {
        bus->wire = wire_factory_(mcu, rx_pin, bus->oid, bus->queue, bus->select_oids);
    } else {
        auto wire = std::make_unique<TMCUartLinkWire>(mcu.link(), bus->oid, bus->queue, bus->select_oids);
        MCU* on = &mcu;
        // Gives the seconds from now until the MCU reaches the clock, by taking both moments as
        // print times of that MCU. The result is negative once the clock has passed.
        wire->set_clock_wait([on](uint64_t clock) {
            return on->print_time_at_clock(clock) - on->print_time_at_host_time(monotonic_seconds());
        });
        bus->wire = std::move(wire);
    }
    // The UART layer holds on to the wire made above, so the wire has to exist first. In Bus the
    // wire is also declared before it and is therefore destroyed after it.
    bus->bus = std::make_unique<DSP_single_uart>(*bus->wire, bus->select_pins.size());
    // The callback keeps this raw pointer. Moving the unique_ptr into the map below leaves the Bus
    // at its address, so the pointer stays valid while the map holds the entry.
    Bus* raw = bus.get();
    mcu.add_config_callback([raw](int phase) { raw->emit_config(phase); });
    // emplace does nothing when the MCU already has an entry, so a second bus on it shares the
    // first one's lock.
    locks_.emplace(&mcu, ReactorMutex(false));
    return *(buses_[key] = std::move(bus));
}

std::vector<int> TMCUartBuses::select_values_for(const std::string& section, const std::string& select_pins) const
{
    // Parsed, not registered again: the bus registered its pins once, and a
    // later section's "!" marks give its own levels.
    PrinterPins& pins = *find_pins(printer_);
    std::vector<int> values;
    for (const std::string& text : split_pins(select_pins)) {
        PinParams params = pins.parse_description(text, true, false);
        if (params.pin.empty())
            throw ConfigError(section, "select_pins",
                              config_error_text(section, "select_pins", "'" + text + "' names no pin"));
        // "PA1,!PA2" gives the levels 1 and 0.
        values.push_back(params.invert != 0 ? 0 : 1);
    }
    return values;
}

void TMCUartBuses::Bus::emit_config(int phase)
{
    // The phase is tested as a bit mask, so the commands go out in any call whose phase includes
    // the configuration bit.
    if ((phase & MCU::PHASE_CONFIG) == 0)
        return;
    // Pins by number, as every object's configuration names them: the
    // checksum of the configuration is taken over these texts.
    const MessageDictionary& dictionary = mcu->link().dictionary();
    auto pin = [&dictionary](const std::string& name) { return std::to_string(dictionary.pin_number(name)); };
    mcu->reserve_move_slot();
    // The bit time is sent in ticks of this MCU's own clock: at 16 MHz, 50 us would be 800.
    mcu->add_setup_command("61 id=" + std::to_string(oid) + " 2=" + pin(rx_pin) + " 3=" + std::to_string(pullup) +
                           " 4=" + pin(tx_pin) + " 5=" + std::to_string(mcu->duration_to_ticks(BIT_TIME)));
    for (size_t i = 0; i < select_pins.size(); ++i) {
        // Each select pin reserves a move slot of its own, in addition to the one taken for the
        // UART object.
        mcu->reserve_move_slot();
        mcu->add_setup_command("21 id=" + std::to_string(select_oids[i]) + " 2=" + pin(select_pins[i]) +
                               "  3=0 4=0 5=0");
    }
}
