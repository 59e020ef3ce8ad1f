/*
 * Reads and writes driver registers over one UART wire: a request is built as bytes, given a CRC,
 * packed into a bit stream with start and stop bits and handed to the wire after the select pins
 * have been set. A reply is checked by building the expected one from its value and comparing the
 * two, so the write encoder serves both directions.
 */
#include "drivers/dsp_single_uart.h"

namespace tmc_uart {

// Takes each byte lowest bit first but shifts the CRC out at the top, with polynomial 0x07 and
// start value 0; the single byte 0x01 gives 0x89.
uint8_t crc8(const uint8_t* bytes, size_t count)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t byte = bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool feed = (((crc >> 7) ^ byte) & 1) != 0;
            crc = static_cast<uint8_t>(feed ? (crc << 1) ^ 0x07 : crc << 1);
            byte = static_cast<uint8_t>(byte >> 1);
        }
    }
    return crc;
}

std::string frame(const std::vector<uint8_t>& datagram)
{
    std::string wire;
    uint32_t pending = 0;  // bits not yet written out, the oldest in bit 0
    int pending_bits = 0;
    for (uint8_t byte : datagram) {
        // Each byte becomes 10 bits: start bit 0, data lowest bit first, stop bit 1. For 0x05 that
        // is 0x20A, written as 0x0A with two bits left over to go before the next byte.
        pending |= ((static_cast<uint32_t>(byte) << 1) | 0x200u) << pending_bits;
        pending_bits += 10;
        while (pending_bits >= 8) {
            wire += static_cast<char>(pending & 0xFF);
            pending >>= 8;
            pending_bits -= 8;
        }
    }
    if (pending_bits > 0)
        wire += static_cast<char>(pending & 0xFF);
    return wire;
}

std::optional<int64_t> decode_read_reply(const std::string& reply, uint8_t reg)
{
    if (reply.size() != static_cast<size_t>(READ_REPLY_BYTES))
        return std::nullopt;
    auto r = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(reply[i])); };
    // Datagram byte k has its data from bit 10k + 1 of the stream, so byte 3, the value's highest,
    // starts at bit 31, the top bit of reply byte 3.
    const uint32_t value = (((r(3) >> 7) | (r(4) << 1)) & 0xFF) << 24 | (((r(5) >> 1) | (r(6) << 7)) & 0xFF) << 16 |
                           (((r(6) >> 3) | (r(7) << 5)) & 0xFF) << 8 | (((r(7) >> 5) | (r(8) << 3)) & 0xFF);
    // One comparison covers sync, address, register, CRC and framing bits. The -1 cannot be
    // mistaken for a value, as those run from 0 to 0xFFFFFFFF.
    if (DSP_single_uart::encode_write_request(REPLY_SYNC, MASTER_ADDRESS, reg, value) != reply)
        return -1;
    return static_cast<int64_t>(value);
}

} // namespace tmc_uart

namespace {

std::string with_crc_framed(std::vector<uint8_t> datagram)
{
    datagram.push_back(tmc_uart::crc8(datagram.data(), datagram.size()));
    return tmc_uart::frame(datagram);
}

} // namespace

DSP_single_uart::DSP_single_uart(TMCUartWire& wire, size_t select_pins) : wire_(wire)
{
    if (select_pins > 0)
        mux_ = std::make_unique<DSP_analog_mux>(wire, select_pins);
}

std::string DSP_single_uart::encode_read_request(uint8_t sync, uint8_t address, uint8_t reg)
{
    return with_crc_framed({sync, address, reg});
}

std::string DSP_single_uart::encode_write_request(uint8_t sync, uint8_t address, uint8_t reg, uint32_t value)
{
    return with_crc_framed({sync, address, reg, static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

std::vector<int> DSP_single_uart::add_driver(std::vector<int> select_values, int address)
{
    const size_t pins = mux_ ? mux_->pin_count() : 0;
    if (select_values.size() > pins)
        select_values.resize(pins);
    // The address is part of the key, so drivers sharing select levels stay apart.
    std::vector<int> key = select_values;
    key.push_back(address);
    drivers_[key] = address;
    return select_values;
}

std::optional<int64_t> DSP_single_uart::read_register(const std::vector<int>& select_values, int address, uint8_t reg)
{
    if (mux_)
        mux_->activate(select_values);
    std::optional<std::string> reply =
        wire_.transfer(encode_read_request(tmc_uart::REQUEST_SYNC, static_cast<uint8_t>(address), reg),
                       tmc_uart::READ_REPLY_BYTES, 0);
    // No answer within the bound, or the firmware's empty one (no driver
    // replied on the wire): a failed read, which the caller repeats. Only a
    // reply that came with bytes can be of the wrong length.
    if (!reply || reply->empty())
        return -1;
    return tmc_uart::decode_read_reply(*reply, reg);
}

void DSP_single_uart::send_datagram(const std::vector<int>& select_values, int address, uint8_t reg, uint32_t value,
                                    uint64_t clock)
{
    if (mux_)
        mux_->activate(select_values);
    // The set top bit of the register byte marks a write, and no reply bytes are asked for.
    wire_.transfer(encode_write_request(tmc_uart::REQUEST_SYNC, static_cast<uint8_t>(address),
                                        static_cast<uint8_t>(reg | 0x80), value),
                   0, clock);
}
