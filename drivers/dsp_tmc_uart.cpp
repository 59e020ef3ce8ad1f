/*
 * Turns register names into addresses and carries reads and writes over the bus, trying each up to
 * ATTEMPTS times. The name is resolved first, so an unknown one throws even when debug output
 * suppresses the transfers. Writes depend on the count held in ifcnt_: the one read after a write
 * is the starting count of the next.
 */
#include "drivers/dsp_tmc_uart.h"

#include "drivers/modules.h"
#include "platform/log.h"

#include <stdexcept>

DSP_TMC_uart::DSP_TMC_uart(Setup setup) : setup_(std::move(setup)), registers_(tmc_registers())
{
    if (setup_.bus == nullptr)
        throw std::invalid_argument("TMC driver " + setup_.name + ": no UART bus");
}

TMCUartBuses::Driver DSP_TMC_uart::lookup_bus(Printer& printer, const std::string& section, int address)
{
    return make_tmc_uart_buses(printer)->lookup_bus(section, address);
}

uint8_t DSP_TMC_uart::address_of(const std::string& name) const
{
    auto found = registers_.find(name);
    if (found == registers_.end())
        throw std::invalid_argument("TMC driver " + setup_.name + ": unknown register " + name);
    return found->second;
}

int32_t DSP_TMC_uart::get_register(const std::string& name)
{
    const uint8_t reg = address_of(name);
    if (setup_.debug_output)
        return 0;
    std::optional<int64_t> result;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        result = setup_.bus->read_register(setup_.select_values, setup_.address, reg);
        if (!result)
            return 0;  // the wrong length: not repeated
        if (*result != -1)
            break;
    }
    // Going through uint32_t keeps the 32 bits as they came: 0x80000001 returns as the negative
    // number with the same bits, and a -1 left by failed tries stays -1.
    return static_cast<int32_t>(static_cast<uint32_t>(*result));
}

int32_t DSP_TMC_uart::read_count()
{
    const uint8_t reg = address_of("IFCNT");
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        std::optional<int64_t> result = setup_.bus->read_register(setup_.select_values, setup_.address, reg);
        if (!result)
            continue;  // a broken reply must not pass for a count of 0
        if (*result != -1)
            return static_cast<int32_t>(*result);
    }
    return -1;
}

void DSP_TMC_uart::set_register(const std::string& name, uint32_t value, double print_time)
{
    const uint8_t reg = address_of(name);
    if (setup_.debug_output)
        return;
    // Clock 0 sends at once, also when no clock conversion was supplied. The clock is worked out
    // once, so every retry carries the same one.
    const uint64_t clock = (print_time == NO_TIME || !setup_.clock_at) ? 0 : setup_.clock_at(print_time);
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        if (ifcnt_ == -1)
            ifcnt_ = read_count();
        const int32_t before = ifcnt_;
        setup_.bus->send_datagram(setup_.select_values, setup_.address, reg, value, clock);
        ifcnt_ = read_count();
        // The count has eight bits, so the expected step is taken modulo 256: 255 before a write
        // must become 0 after it. A failed count read leaves -1, which the range test rejects.
        if (ifcnt_ >= 0 && ifcnt_ <= 255 && ifcnt_ == (before + 1) % 256)
            return;
    }
    const std::string text = "TMC driver " + setup_.name + ": write of " + name + " not confirmed after " +
                             std::to_string(ATTEMPTS) + " attempts";
    if (setup_.warn)
        setup_.warn(text);
    else
        LOG_WARN("tmc", "%s\n", text.c_str());
}
