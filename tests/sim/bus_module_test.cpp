// The simulated firmware's SPI and I2C devices: transfers and reads answered
// with the scripted device's registers, writes recorded and stored, data
// bytes that look like command text passed through as they are, and objects
// with nothing on the bus left unanswered.
#include "sim/bus_module.h"
#include "sim/machine/bus_device.h"
#include "tests/sim/firmware_driver.h"

#include <gtest/gtest.h>

namespace {

// Runs the simulated firmware's bus commands against a machine that holds one SPI and one I2C
// device, each seeded with a few registers. The fixture builds the machine, attaches it to the
// firmware's handler and configures four bus objects, two of which lead to a scripted device. The
// tests then send command text together with raw bytes and compare both the response text and what
// the device itself has recorded. The last test needs no firmware and checks how the register text
// is parsed.
constexpr double BUS_START = FirmwareDriver::START;

class BusModuleTest : public testing::Test {
protected:
    BusModuleTest()
    {
        SimBusDeviceSpec spi;
        spi.cs_pin = "PA4";
        spi.registers = "0x00=0xE5, 0x32=1, 0x33=0x20, 0x34=0x3D";
        SimBusDeviceSpec i2c;
        i2c.spi = false;
        i2c.address = 8;
        i2c.registers = "0x0F=0x33, 0x10=0x7E";
        MachineDescription description;
        description.bus_devices = {spi, i2c};
        machine = std::make_unique<MachineModel>(description, BUS_START);
        firmware.handler->attach_machine(machine.get(), "mcu");
        firmware.handler->add_module(std::make_unique<BusModule>());
        // Objects 0 and 2 match the two specs above; 1 (PA6) and 3 (address 9) are valid objects
        // with no device behind them, which the test of silence relies on.
        firmware.send({"18 1=4", "config_spi id=0 pin=" + firmware.pin("PA4"),
                       "spi_set_bus id=0 spi_bus=1 mode=3 rate=5000000", "config_spi id=1 pin=" + firmware.pin("PA6"),
                       "config_i2c id=2 i2c_bus=0 rate=100000 address=8",
                       "config_i2c id=3 i2c_bus=0 rate=100000 address=9", "02 1=1"},
                      BUS_START + 0.1);
    }

    // The pin and the address repeat the constructor's specs and must change together with them,
    // since the result is dereferenced at once.
    SimBusDevice& spi_device() { return *machine->spi_device("mcu", "PA4"); }
    SimBusDevice& i2c_device() { return *machine->i2c_device("mcu", 8); }

    // Declared before the firmware, so it is destroyed after the handler that was given its raw
    // pointer.
    std::unique_ptr<MachineModel> machine;
    FirmwareDriver firmware;
};

} // namespace

TEST_F(BusModuleTest, TransferAnswersTheRegistersFromTheAddressOn)
{
    // Read with the multi-byte flag: the flags are masked off the address.
    std::string data{static_cast<char>(0x80 | 0x40 | 0x32), 0, 0, 0};
    // The answer is as long as the transfer: a zero under the address byte, then registers 0x32 to
    // 0x34. The zero is appended as a char because a string literal would end at it.
    EXPECT_EQ(firmware.send_bytes("spi_transfer id=0", {data}, BUS_START + 0.2),
              (std::vector<std::string>{std::string("spi_transfer_response id=0 response=") + '\0' + "\x01\x20\x3D"}));
    EXPECT_EQ(firmware.send_bytes("spi_transfer id=0", {std::string{static_cast<char>(0x80), 0}}, BUS_START + 0.2),
              (std::vector<std::string>{std::string("spi_transfer_response id=0 response=") + '\0' + "\xE5"}));
}

TEST_F(BusModuleTest, SendIsRecordedAndStoredAsItCame)
{
    // Bytes that read as parameter text stay data.
    std::string data{0x2D, ' ', 'i', 'd', '='};
    // The first byte is the address and the other four fill 0x2D to 0x30 in turn, so the space
    // lands in 0x2D and '=' in 0x30. The recorded write keeps the address byte too.
    EXPECT_TRUE(firmware.send_bytes("spi_send id=0", {data}, BUS_START + 0.2).empty());
    ASSERT_EQ(spi_device().writes().size(), 1u);
    EXPECT_EQ(spi_device().writes()[0], data);
    EXPECT_EQ(spi_device().register_value(0x2D), ' ');
    EXPECT_EQ(spi_device().register_value(0x30), '=');
}

TEST_F(BusModuleTest, I2cReadWriteAndModifyBits)
{
    // The byte sent names the first register, so a length of 2 returns 0x0F and 0x10.
    EXPECT_EQ(firmware.send_bytes("i2c_read id=2 read_len=2", {"\x0F"}, BUS_START + 0.2),
              (std::vector<std::string>{"i2c_read_response id=2 response=\x33\x7E"}));
    EXPECT_TRUE(firmware.send_bytes("i2c_write id=2", {"\x20\x01\x02"}, BUS_START + 0.2).empty());
    EXPECT_EQ(firmware.send_bytes("i2c_read id=2 read_len=2", {"\x20"}, BUS_START + 0.2),
              (std::vector<std::string>{"i2c_read_response id=2 response=\x01\x02"}));
    // Clear bit 0 and set bit 7 of 0x10.
    EXPECT_TRUE(
        firmware.send_bytes("i2c_modify_bits id=2", {"\x10", std::string("\x01\x80", 2)}, BUS_START + 0.2).empty());
    // 0x7E has bit 0 clear already, so setting bit 7 gives 0xFE.
    EXPECT_EQ(i2c_device().register_value(0x10), 0xFE);
    // The plain write and the bit change count as writes; the register addresses sent by the two
    // reads do not.
    ASSERT_EQ(i2c_device().writes().size(), 2u);
    EXPECT_EQ(i2c_device().writes()[0], "\x20\x01\x02");
}

TEST_F(BusModuleTest, NothingOnTheBusAnswersNothing)
{
    struct Case {
        const char* text;
        const char* bytes;
    };
    // In order: a pin without a device, an address without one, an SPI object asked for an I2C
    // read, and an id that was never configured.
    for (const Case& c : {Case{"spi_transfer id=1", "\x80"}, Case{"i2c_read id=3 read_len=1", "\x0F"},
                          Case{"i2c_read id=0 read_len=1", "\x0F"}, Case{"spi_transfer id=7", "\x80"}})
        EXPECT_TRUE(firmware.send_bytes(c.text, {c.bytes}, BUS_START + 0.2).empty()) << c.text;
}

TEST(BusRegistersTest, TextOfRegisters)
{
    struct Case {
        const char* text;
        bool ok;
        uint8_t address;
        uint8_t value;
    };
    // Decimal, hex, spaces and a trailing comma are accepted; 255 is the largest value, and 256 is
    // refused as a value and, written 0x100, as an address.
    for (const Case& c : {Case{"0x10=0x7E", true, 0x10, 0x7E}, Case{" 3 = 255 ,", true, 3, 255}, Case{"", true, 0, 0},
                          Case{"1=256", false, 0, 0}, Case{"0x100=1", false, 0, 0}, Case{"7", false, 0, 0},
                          Case{"a=1", false, 0, 0}, Case{"1=-1", false, 0, 0}}) {
        SimBusDevice device;
        std::string error;
        EXPECT_EQ(set_bus_registers(c.text, &device, &error), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(device.register_value(c.address), c.value) << c.text;
        else
            EXPECT_FALSE(error.empty()) << c.text;
    }
}
