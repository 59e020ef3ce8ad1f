// SPI and I2C devices and the bus-side output on an MCU without a link: the
// devices built from configuration sections, their configuration commands,
// writes before and after the configuration with their bytes kept apart from
// the text, and the refusals.
#include "mcu/objects/dsp_bus_gpio.h"
#include "mcu/objects/dsp_i2c.h"
#include "mcu/objects/dsp_spi.h"

#include "host/config_error.h"
#include "mcu/mcu_command.h"
#include "tests/support/offline_mcu.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using Strings = std::vector<std::string>;

// Appends byte by byte, so a zero byte is kept; building the string from a C string would end at
// the first zero.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int value : values)
        out += static_cast<char>(value);
    return out;
}

TEST(SpiBusNames, OnlyTheFourSpiBusesHaveANumber)
{
    // The match is exact: upper case, a trailing blank or a number above 3 gives an empty string.
    // That empty result is what appears as "spi_bus=" or "i2c_bus=" in the configuration commands
    // further down.
    const struct {
        const char* name;
        const char* number;
    } cases[] = {{"spi0", "0"}, {"spi1", "1"}, {"spi2", "2"}, {"spi3", "3"}, {"spi4", ""},
                 {"SPI1", ""},  {"", ""},      {"i2c1", ""},  {"spi1 ", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(parse_spi_bus(c.name), c.number) << c.name;
}

// The first entry of config is the command expected as soon as the device is built, so the list
// must not be empty; the whole list is expected once the configuration has run.
struct SpiCase {
    const char* what;
    const char* section;  // the options of section "adxl345"
    Strings config;       // after the configuration
    const char* printed;  // what the getters reported
};

TEST(SpiDevice, BuiltFromItsSection)
{
    // Pins are sent as numbers with 32 to a port, so PB3 is 32 + 3 = 35. Mode 3 and the rate of
    // 5000000 come from the create_spi_device call unless the section sets a speed. A speed of
    // 50000 is raised to 100000 with a printed message, not refused, and an unknown bus name is
    // sent as an empty number.
    const SpiCase cases[] = {
        {"hardware bus", "cs_pin: PA4\nspi_bus: spi1\n",
         {"config_spi id=0 pin=4", "spi_set_bus id=0 spi_bus=1 mode=3 rate=5000000"}, ""},
        {"unknown bus name", "cs_pin: PB3\nspi_bus: spi4\n",
         {"config_spi id=0 pin=35", "spi_set_bus id=0 spi_bus= mode=3 rate=5000000"}, ""},
        {"bus names are case-sensitive", "cs_pin: PA4\nspi_bus: SPI1\n",
         {"config_spi id=0 pin=4", "spi_set_bus id=0 spi_bus= mode=3 rate=5000000"}, ""},
        {"too slow a speed is clamped", "cs_pin: PA4\nspi_bus: spi2\nspi_speed: 50000\n",
         {"config_spi id=0 pin=4", "spi_set_bus id=0 spi_bus=2 mode=3 rate=100000"},
         "error on adxl345: spi_speed must have minimum of 100000\n"},
        {"a speed is a whole number", "cs_pin: PA4\nspi_bus: spi0\nspi_speed: 2000000\n",
         {"config_spi id=0 pin=4", "spi_set_bus id=0 spi_bus=0 mode=3 rate=2000000"}, ""},
        {"no chip select", "spi_bus: spi3\n",
         {"config_spi_without_cs id=0", "spi_set_bus id=0 spi_bus=3 mode=3 rate=5000000"}, ""},
        {"software bus wins over spi_bus",
         "cs_pin: PA4\nspi_bus: spi1\nspi_software_miso_pin: PB1\nspi_software_mosi_pin: PB2\n"
         "spi_software_sclk_pin: PB3\n",
         {"config_spi id=0 pin=4", "spi_set_software_bus id=0 miso_pin=33 mosi_pin=34 sclk_pin=35 mode=3 rate=5000000"},
         ""},
    };
    for (const SpiCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new bench for each case makes object ids start at 0 again, which the expected texts
        // rely on.
        OfflineMcu bench;
        bench.start(std::string("[mcu]\n[adxl345]\n") + c.section);
        // Capturing starts after the bench is up, so only what building the device prints is
        // compared.
        testing::internal::CaptureStdout();
        std::unique_ptr<DSP_SPI> spi = create_spi_device(bench.printer, "adxl345", 3, "cs_pin", 5000000, "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(&spi->get_mcu(), bench.mcu.get());
        EXPECT_EQ(spi->get_oid(), 0);
        ASSERT_NE(spi->get_command_queue(), nullptr);
        EXPECT_EQ(bench.config_texts(), Strings{c.config[0]}) << "the device itself comes first";
        bench.configure();
        EXPECT_EQ(bench.config_texts(), c.config);
    }
}

TEST(SpiDevice, AChipSelectOnAFurtherMcuPutsTheDeviceThere)
{
    OfflineMcu bench;
    bench.start("[mcu]\n[mcu extra]\n[adxl345]\ncs_pin: extra:PA4\n");
    // The second MCU must exist before the device is made, or the prefix "extra:" in cs_pin could
    // not be resolved. Being declared before the device, it also outlives it.
    MCU extra(bench.printer, "mcu extra", bench.sync);
    std::unique_ptr<DSP_SPI> spi = create_spi_device(bench.printer, "adxl345", 3, "cs_pin", 5000000, "");
    EXPECT_EQ(&spi->get_mcu(), &extra);
    EXPECT_EQ(extra.config_commands().size(), 1u);
    EXPECT_TRUE(bench.config_texts().empty());
}

TEST(SpiDevice, WritesBeforeTheConfigurationJoinTheRestartCommandsWithTheirBytesApart)
{
    OfflineMcu bench;
    bench.start("[mcu]\n[digipot]\nenable_pin: PA5\n");
    std::unique_ptr<DSP_SPI> spi = create_spi_device(bench.printer, "digipot", 0, "enable_pin", 25000000, "");
    // Data that would read as parameter text if it were spliced into the command.
    const std::vector<uint8_t> data = {' ', 'a', '=', 'b', 0x00, 0x7E};
    // The last two arguments leave no trace in the queued command, which holds just the text and
    // the data.
    spi->spi_send(data, 123, 456);
    ASSERT_EQ(bench.mcu->restart_commands().size(), 1u);
    const McuCommand& queued = bench.mcu->restart_commands()[0];
    EXPECT_EQ(queued.text, "spi_send id=0");
    EXPECT_EQ(queued.byte_strings, Strings{std::string(data.begin(), data.end())});
    EncodedCommand encoded = encode_mcu_command(bench.mcu->link().dictionary(), queued);
    ASSERT_TRUE(encoded.ok()) << encoded.error_text();
    // 104 stands for spi_send, 0 is the object id and 6 the length of the data. The six bytes
    // follow unchanged, including the blank, the equals sign and the zero byte.
    EXPECT_EQ(encoded.bytes, (std::vector<uint8_t>{104, 0, 6, ' ', 'a', '=', 'b', 0x00, 0x7E}));

    bench.configure();
    // Counted after the configuration, which may add restart commands of its own, so that the
    // check sees only the effect of the next write.
    const size_t restart = bench.mcu->restart_commands().size();
    spi->spi_send({1, 2}, 0, 0);
    EXPECT_EQ(bench.mcu->restart_commands().size(), restart) << "after the configuration a write goes to the link";

    EXPECT_THROW(spi->spi_send(std::vector<uint8_t>(300, 1), 0, 0), McuCommandError) << "too long for a message";
}

TEST(SpiDevice, OnTheSharedMemoryMcuNothingIsConfiguredAndLateWritesAreRefused)
{
    OfflineMcu bench;
    // With mem_interface set, even the device's own configuration command is left out. A write
    // made after configure() still joins the restart commands, unlike on an MCU with a link; only
    // on_close() ends that.
    bench.start("[mcu]\nmem_interface: /dev/dsp_debug\n[adxl345]\ncs_pin: PA4\nspi_bus: spi1\n");
    std::unique_ptr<DSP_SPI> spi = create_spi_device(bench.printer, "adxl345", 3, "cs_pin", 5000000, "");
    bench.configure();
    EXPECT_TRUE(bench.config_texts().empty());
    spi->spi_send({0x2D, 0x08}, 0, 0);
    EXPECT_EQ(bench.restart_texts(), Strings{"spi_send id=0 <2d08>"}) << "before the MCU's configuration is over";

    bench.mcu->on_close();  // the MCU's configuration can no longer send anything
    // Caught by hand because the message matters too: it has to name the device and its MCU.
    // ADD_FAILURE records the failure without throwing, so the handler below cannot swallow it.
    try {
        spi->spi_send({0x2D, 0x00}, 0, 0);
        ADD_FAILURE() << "a write that would be lost was accepted";
    } catch (const McuCommandError& error) {
        EXPECT_NE(std::string(error.what()).find("SPI device 0 on MCU 'mcu'"), std::string::npos) << error.what();
    }
    // Still the one early write: the refused one must not have been queued before the exception.
    EXPECT_EQ(bench.restart_texts().size(), 1u);
}

TEST(SpiDevice, ATransferOnALinkThatIsNotOpenFailsAtOnce)
{
    OfflineMcu bench;
    bench.start("[mcu]\n[adxl345]\ncs_pin: PA4\n");
    std::unique_ptr<DSP_SPI> spi = create_spi_device(bench.printer, "adxl345", 3, "cs_pin", 5000000, "");
    bench.configure();
    // A transfer needs a reply, so with a closed link it has to throw instead of waiting, and the
    // text must give the closed link as the reason.
    try {
        spi->spi_transfer({0x80, 0x00});
        ADD_FAILURE() << "no reply can come";
    } catch (const McuCommandError& error) {
        EXPECT_NE(std::string(error.what()).find("not open"), std::string::npos) << error.what();
    }
}

TEST(SpiDevice, ShutdownMessageTakesAnObjectOfItsOwn)
{
    OfflineMcu bench;
    bench.start("[mcu]\n[adxl345]\ncs_pin: PA4\n");
    std::unique_ptr<DSP_SPI> spi = create_spi_device(bench.printer, "adxl345", 3, "cs_pin", 5000000, "");
    spi->add_shutdown_message(7);
    // The shutdown message gets id 1 and refers to the device through spi_id=0. Both commands are
    // queued at once; the bus command is absent because the configuration has not run yet.
    EXPECT_EQ(bench.config_texts(), (Strings{"config_spi id=0 pin=4", "config_spi_shutdown id=1 spi_id=0 shutdown_msg=7"}));
    EXPECT_EQ(bench.mcu->object_count(), 2);
}

struct I2cCase {
    const char* what;
    const char* section;
    // INT_MIN means that there is no default, which makes i2c_address a required option.
    int default_address;
    const char* config;
    const char* printed;
};

TEST(I2cDevice, BuiltFromItsSection)
{
    // The bus number comes from the SPI names, so "spi2" gives 2 while "i2c1" gives nothing.
    // Addresses above 127 and speeds below 100000 are clamped with a printed message: 200 becomes
    // 127 and 1000 becomes 100000. The default 0x53 is the 83 in the command.
    const I2cCase cases[] = {
        {"an I2C bus name has no number", "i2c_bus: i2c1\ni2c_address: 83\n", INT_MIN,
         "config_i2c id=0 i2c_bus= rate=100000 address=83", ""},
        {"address clamped", "i2c_address: 200\n", INT_MIN, "config_i2c id=0 i2c_bus= rate=100000 address=127",
         "error on sensor: i2c_address must have maximum of 127\n"},
        {"default address and speed", "i2c_bus: spi2\n", 0x53, "config_i2c id=0 i2c_bus=2 rate=100000 address=83",
         ""},
        {"speed clamped", "i2c_speed: 1000\ni2c_address: 8\n", INT_MIN,
         "config_i2c id=0 i2c_bus= rate=100000 address=8", "error on sensor: i2c_speed must have minimum of 100000\n"},
        {"faster speed", "i2c_speed: 400000\ni2c_address: 8\n", INT_MIN,
         "config_i2c id=0 i2c_bus= rate=400000 address=8", ""},
    };
    for (const I2cCase& c : cases) {
        SCOPED_TRACE(c.what);
        OfflineMcu bench;
        bench.start(std::string("[mcu]\n[sensor]\n") + c.section);
        testing::internal::CaptureStdout();
        std::unique_ptr<DSP_I2C> i2c = create_i2c_device(bench.printer, "sensor", c.default_address, 100000);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_TRUE(bench.config_texts().empty()) << "queued by the configuration callback";
        bench.configure();
        EXPECT_EQ(bench.config_texts(), Strings{c.config});
    }
}

TEST(I2cDevice, SectionsItCannotUseAreConfigurationErrors)
{
    // The first section lacks an address and has no default to fall back on; the second names an
    // MCU that does not exist. The error has to carry the option's name, and its text must begin
    // with the section and that option.
    const struct {
        const char* section;
        int default_address;
        const char* option;
    } cases[] = {
        {"i2c_bus: i2c1\n", INT_MIN, "i2c_address"},
        {"i2c_mcu: nowhere\ni2c_address: 8\n", INT_MIN, "i2c_mcu"},
    };
    for (const auto& c : cases) {
        OfflineMcu bench;
        bench.start(std::string("[mcu]\n[sensor]\n") + c.section);
        try {
            create_i2c_device(bench.printer, "sensor", c.default_address, 100000);
            ADD_FAILURE() << c.section;
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.option(), c.option);
            EXPECT_EQ(std::string(error.what()).rfind("error on sensor: " + std::string(c.option), 0), 0u);
        }
    }
}

TEST(I2cDevice, WritesBeforeTheConfigurationJoinTheRestartCommands)
{
    OfflineMcu bench;
    bench.start("[mcu]\n[sensor]\ni2c_address: 8\n");
    std::unique_ptr<DSP_I2C> i2c = create_i2c_device(bench.printer, "sensor", INT_MIN, 100000);
    i2c->i2c_write({0x10, ' ', '='}, 5, 6);
    // The second and third byte strings are joined into one parameter, 0f and 30 becoming <0f30>.
    // In the encoded message each parameter has its own length in front: 1 and 0x20, then 2 and
    // 0x0F 0x30.
    i2c->i2c_modify_bits(bytes({0x20}), bytes({0x0F}), bytes({0x30}), 0, 0);
    EXPECT_EQ(bench.restart_texts(), (Strings{"i2c_write id=0 <10203d>", "i2c_modify_bits id=0 <20> <0f30>"}));
    EncodedCommand modify = encode_mcu_command(bench.mcu->link().dictionary(), bench.mcu->restart_commands()[1]);
    EXPECT_EQ(modify.bytes, (std::vector<uint8_t>{112, 0, 1, 0x20, 2, 0x0F, 0x30}));

    bench.configure();
    // A write expects no answer, so it passes without an open link, whereas the read below needs a
    // reply and throws.
    i2c->i2c_write({1}, 0, 0);
    EXPECT_EQ(bench.restart_texts().size(), 2u) << "configured: the write goes to the link";
    EXPECT_THROW(i2c->i2c_read(bytes({0x0F}), 1), McuCommandError) << "the link is not open";
}

TEST(BusOutput, ConfiguredAtOnceAndSetBeforeOrAfterTheConfiguration)
{
    OfflineMcu bench;
    bench.start("[mcu]\n[mcu extra]\n");
    // The command is queued by the constructor, without waiting for the configuration, and carries
    // the pin's name instead of a number. The 5 passed here is sent as 1.
    DSP_bus_gpio output(*bench.mcu, bench.pins, "PA3", 1, 5, "display", "cs_pin");
    EXPECT_EQ(bench.config_texts(), Strings{"21 id=0 2=PA3 3=1 4=1 5=0"});
    EXPECT_NE(output.get_command_queue(), nullptr);
    // Levels are reduced to 0 or 1, so 5 goes out as 1. Before the configuration each call adds a
    // restart command, in call order; afterwards the list no longer grows.
    output.queue_level(5, 0, 0);
    output.queue_level(0, 0, 0);
    EXPECT_EQ(bench.restart_texts(), (Strings{"62 id=0 2=1", "62 id=0 2=0"}));
    bench.configure();
    output.queue_level(1, 10, 20);
    EXPECT_EQ(bench.restart_texts().size(), 2u);

    DSP_bus_gpio shared(*bench.mcu, bench.pins, "PA4", 0, 0, "display", "reset_pin");
    EXPECT_EQ(shared.get_command_queue(), nullptr) << "the link's default queue";

    // With this MCU in place the prefix "extra:" is valid, so the first refusal is about a pin on
    // a different MCU than the output's, not about an unknown name.
    MCU extra(bench.printer, "mcu extra", bench.sync);
    EXPECT_THROW(DSP_bus_gpio(*bench.mcu, bench.pins, "extra:PA5", 1, 0, "display", "a0_pin"), ConfigError);
    EXPECT_THROW(DSP_bus_gpio(*bench.mcu, bench.pins, "!PA6", 1, 0, "display", "a1_pin"), ConfigError)
        << "no inversion on a bus output";
}

} // namespace
