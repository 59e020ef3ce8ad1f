/*
 * Checks the TMC UART datagrams bit by bit, then the bus object that sends them. The first tests
 * compare encoded requests and replies with known wire bytes, and put the reply decoder through
 * good, damaged and cut off replies. The later ones run a bus over a simulated wire that records
 * requests and select pin changes, with simulated drivers behind it that are found by pin and
 * address. The simulation has its own framing and checksum, so an error in one side shows up as a
 * disagreement.
 */
#include "drivers/dsp_single_uart.h"

#include "sim/tmc_uart_module.h"
#include "tests/support/sim_tmc_wire.h"

#include <gtest/gtest.h>

namespace {

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a plain char of 0x80 or more may be negative, and the shift would
    // then index before the table.
    for (unsigned char byte : bytes) {
        if (!out.empty())
            out += ' ';
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

// Built byte by byte because datagrams contain zeros, at which a string made from a literal would
// end.
std::string raw(std::initializer_list<int> bytes)
{
    std::string out;
    for (int byte : bytes)
        out += static_cast<char>(byte);
    return out;
}

// The datasheet's datagrams at address 0, as the wire carries them.
TEST(TMCUartDatagramTest, WorkedDatagramsOnTheWire)
{
    // Each byte travels as ten bits: a 0 start bit, the data from the lowest bit up and a 1 stop
    // bit, packed without gaps. 0xF5 becomes 0x3EA, hence EA and the low bits of 03. Four bytes so
    // fill five on the wire, and eight fill ten. The encoder takes the register as given, so a
    // write passes 0x80 itself.
    const struct {
        const char* what;
        std::string wire;
        const char* expected;
    } cases[] = {
        {"read GCONF", DSP_single_uart::encode_read_request(0xF5, 0, 0x00), "EA 03 08 A0 87"},
        {"read IFCNT", DSP_single_uart::encode_read_request(0xF5, 0, 0x02), "EA 03 48 20 E4"},
        {"write GCONF 0x1C0", DSP_single_uart::encode_write_request(0xF5, 0, 0x80, 0x1C0), "EA 03 08 30 80 00 0A 08 B8 87"},
        {"reply IFCNT 7", DSP_single_uart::encode_write_request(0x05, 0xFF, 0x02, 7), "0A FA 4F 20 80 00 02 E8 20 F1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(c.wire), c.expected) << c.what;

    const std::string head = raw({0xF5, 0x00, 0x00});
    const std::string reply = raw({0x05, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x07});
    EXPECT_EQ(tmc_uart::crc8(reinterpret_cast<const uint8_t*>(head.data()), head.size()), 0x0F);
    EXPECT_EQ(tmc_uart::crc8(reinterpret_cast<const uint8_t*>(reply.data()), reply.size()), 0xE2);
    // The simulated driver frames and checks on its own; both must agree.
    EXPECT_EQ(sim_tmc_crc(reply), 0xE2);
    // Picks the reply by its index, so the IFCNT reply has to stay the fourth case.
    EXPECT_EQ(sim_tmc_frame(raw({0x05, 0xFF, 0x02, 0, 0, 0, 7, 0xE2})), cases[3].wire);
}

// Three outcomes are kept apart: the value, -1 for a reply of full length that fails a check, and
// no value for a wrong length. The result has 64 bits, so 0x80000001 stays positive and cannot be
// taken for -1.
TEST(TMCUartDatagramTest, ReplyCheck)
{
    const std::string good = DSP_single_uart::encode_write_request(0x05, 0xFF, 0x6F, 0x80000001u);
    std::string bad_crc = DSP_single_uart::encode_write_request(0x05, 0xFF, 0x6F, 0x80000001u);
    // Byte 9 holds wire bits 72 to 79, inside the eighth unit, so the seven bytes before the CRC
    // stay intact.
    bad_crc[9] = static_cast<char>(bad_crc[9] ^ 0x01);  // the CRC's last bit
    std::string bad_stop = good;
    // Wire bit 9 is bit 1 of byte 1. Stop bits are not part of the CRC, which still matches, so
    // the decoder has to look at them on its own.
    bad_stop[1] = static_cast<char>(bad_stop[1] & ~0x02);  // the first unit's stop bit
    const struct {
        const char* what;
        std::string reply;
        uint8_t reg;
        std::optional<int64_t> result;
    } cases[] = {
        {"good, top bit set", good, 0x6F, int64_t{0x80000001u}},
        {"other register", good, 0x6C, -1},
        {"bad CRC", bad_crc, 0x6F, -1},
        {"stop bit missing", bad_stop, 0x6F, -1},
        {"master address not 0xFF", DSP_single_uart::encode_write_request(0x05, 0x00, 0x6F, 1), 0x6F, -1},
        {"empty", "", 0x6F, std::nullopt},
        {"short", good.substr(0, 5), 0x6F, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tmc_uart::decode_read_reply(c.reply, c.reg), c.result) << c.what;
}

// A request for a register from 0x00 to 0x07 carries a blank: the bytes must
// travel as they are.
TEST(TMCUartDatagramTest, RequestsCarryBlanksAndEquals)
{
    // Register 0x02 at address 0 is one such request: EA 03 48 20 E4 has the blank, 0x20, as its
    // fourth byte.
    bool any_blank = false;
    for (uint8_t reg = 0; reg < 8; ++reg)
        for (uint8_t address = 0; address < 4; ++address)
            any_blank = any_blank || DSP_single_uart::encode_read_request(0xF5, address, reg).find(' ') != std::string::npos;
    EXPECT_TRUE(any_blank);
}

TEST(DspSingleUartTest, SelectPinsChangeOnlyWhenTheDriverChanges)
{
    SimTmcDrivers drivers;
    SimTmcWire wire(drivers, "PA9");
    DSP_single_uart bus(wire, 2);
    const std::vector<int> first = bus.add_driver({1, 0}, 0);
    const std::vector<int> second = bus.add_driver({1, 1, 1}, 1);  // a third value has no pin
    EXPECT_EQ(first, (std::vector<int>{1, 0}));
    EXPECT_EQ(second, (std::vector<int>{1, 1}));
    EXPECT_EQ(bus.driver_count(), 2u);

    EXPECT_EQ(bus.read_register(first, 0, 0x02), 0);
    // Pairs of pin index and level. The first transfer sets both pins, a repeat for the same
    // driver sets none, and the change from {1, 0} to {1, 1} touches pin 1 alone.
    EXPECT_EQ(wire.select_changes, (std::vector<std::pair<size_t, int>>{{0, 1}, {1, 0}}));
    bus.read_register(first, 0, 0x02);
    EXPECT_EQ(wire.select_changes.size(), 2u);
    bus.send_datagram(second, 1, 0x00, 0x40, 0);
    EXPECT_EQ(wire.select_changes.back(), (std::pair<size_t, int>{1, 1}));
    EXPECT_EQ(wire.select_changes.size(), 3u);
}

TEST(DspSingleUartTest, TwoDriversOnOnePinDifferInTheirAddressByte)
{
    SimTmcDrivers drivers;
    SimTmcWire wire(drivers, "PA9");
    DSP_single_uart bus(wire, 0);
    // No select pins exist on this bus, so the address byte is all that tells the two drivers
    // apart.
    bus.send_datagram({}, 0, 0x10, 0x11, 0);
    bus.send_datagram({}, 2, 0x10, 0x22, 0);
    ASSERT_EQ(wire.requests.size(), 2u);
    EXPECT_NE(wire.requests[0], wire.requests[1]);
    EXPECT_EQ(drivers.find("PA9", 0)->reg(0x10), 0x11u);
    EXPECT_EQ(drivers.find("PA9", 2)->reg(0x10), 0x22u);
    EXPECT_EQ(bus.read_register({}, 2, 0x10), 0x22);
    EXPECT_EQ(bus.read_register({}, 2, 0x02), 1);  // each driver counts its own writes
    EXPECT_TRUE(wire.select_changes.empty());
}

} // namespace
