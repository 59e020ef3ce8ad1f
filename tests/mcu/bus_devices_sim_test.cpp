// The SPI and I2C devices and the frequency meter of a whole printer host
// against the firmware simulator: a transfer and a read return the scripted
// devices' bytes, and a fan held at a set duty is read back by its
// tachometer within 1 %.
#include "app/module_table.h"
#include "host/config_file.h"
#include "host/module_loader.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_i2c.h"
#include "mcu/objects/dsp_pwm.h"
#include "mcu/objects/dsp_spi.h"
#include "mcu/objects/frequency_counter.h"
#include "mcu/objects/pin_registry.h"
#include "platform/clock.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace {

class BusDevicesSimTest : public ::testing::Test {
protected:
    ~BusDevicesSimTest() override { printer.reset(); }

    void SetUp() override
    {
        // The simulator reads both files when it starts.
        root.write_file(ConfigFile::USER_CONFIG, "[printer]\nmax_velocity: 300\nmax_accel: 3000\n[mcu]\nserial: /dev/ttyUSB6\n"
                                                 "[adxl345]\ncs_pin: PA4\nspi_bus: spi1\n"
                                                 "[sensor]\ni2c_address: 8\n"
                                                 "[fan]\npin: PA5\ntachometer_pin: ^PA1\n");
        root.write_file(ConfigFile::PROTECTED_CONFIG, "");
        root.write_file("/user/mcu_sim.cfg", "[fan]\nmax_rpm: 6000\npulses_per_revolution: 2\n"
                                             "[spi_device PA4]\nregisters: 0x00=0xE5, 0x32=0x20, 0x33=0x3D\n"
                                             "[i2c_device 8]\nregisters: 0x0F=0x33, 0x10=0x3D\n");
        sim = start_usb_mcu_sim(MCU_SIM_PATH, "ttyUSB6");
        ASSERT_TRUE(sim->ready()) << sim->output();
        printer = std::make_unique<Printer>();
        printer->on_event("found:99", [this] {
            Printer& p = *printer;
            spi = create_spi_device(p, "adxl345", 3, "cs_pin", 5000000, "");
            i2c = create_i2c_device(p, "sensor", INT_MIN, 100000);
            meter = std::make_unique<FrequencyCounter>(*find_pins(p), "^PA1", 1.0, 0.0015, "fan", "tachometer_pin");
            fan.reset(static_cast<DSP_pwm*>(find_pins(p)->create_pin("pwm", "PA5", "fan", "pin")));
            fan->set_cycle(0.01, false);
            fan->set_max_hold(0.0);
        });
        // The test drives the fan's pins and the SPI device itself: the
        // part-fan and accelerometer modules, which would claim them, are left out.
        loader = printer_module_loader();
        loader.entries.erase(std::remove_if(loader.entries.begin(), loader.entries.end(),
                                            [](const ModuleLoaderEntry& entry) {
                                                const std::string word = entry.first_word;
                                                return word == "fan" || word == "adxl345";
                                            }),
                             loader.entries.end());
        printer->set_module_loader(&loader);
        printer->setup();
        mcu = find_mcu(*printer);
        ASSERT_EQ(mcu->state_text(), "ready");
    }

    TempDeviceRoot root;
    ModuleLoader loader{};
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<DSP_SPI> spi;
    std::unique_ptr<DSP_I2C> i2c;
    std::unique_ptr<FrequencyCounter> meter;
    std::unique_ptr<DSP_pwm> fan;
    std::unique_ptr<Printer> printer;
    MCU* mcu = nullptr;
};

} // namespace

TEST_F(BusDevicesSimTest, TransferAndReadReturnTheScriptedBytes)
{
    ParseResult transfer = spi->spi_transfer({0x80 | 0x40 | 0x32, 0, 0});
    EXPECT_EQ(transfer.string_params["response"], std::string("\0\x20\x3D", 3));
    ParseResult read = i2c->i2c_read("\x0f", 2);
    EXPECT_EQ(read.string_params["response"], "\x33\x3D");
}

TEST_F(BusDevicesSimTest, FrequencyMeterReadsTheFanSpeed)
{
    const double now = mcu->print_time_at_host_time(monotonic_seconds());
    fan->queue_duty(now + 0.1, 0.5);  // 3000 rpm, 2 pulses a revolution: 100 Hz
    // A report a second: the first pair wholly after the duty took effect
    // must read within 1 %.
    EXPECT_TRUE(wait_until([&] { return std::fabs(meter->frequency() - 100.0) <= 1.0; }, 8.0))
        << meter->frequency();
}
