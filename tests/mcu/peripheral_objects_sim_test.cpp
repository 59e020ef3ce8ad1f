// The peripheral objects of a whole printer host against the firmware
// simulator: their configuration on the wire in the MCU's phases, run-time
// commands at their clocks, data bytes that reach the MCU as they are, and a
// bus read that gets no reply ending with an error instead of waiting for ever.
#include "app/module_table.h"
#include "host/config_file.h"
#include "host/module_loader.h"
#include "host/printer.h"
#include "mcu/modules.h"
#include "platform/clock.h"
#include "mcu/mcu.h"
#include "mcu/objects/dsp_gpio.h"
#include "mcu/objects/dsp_i2c.h"
#include "mcu/objects/dsp_pwm.h"
#include "mcu/objects/dsp_spi.h"
#include "mcu/objects/frequency_counter.h"
#include "mcu/objects/pin_registry.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

class PeripheralObjectsSimTest : public ::testing::Test {
protected:
    // The printer goes first, while the loader it points to, the peripheral objects and the
    // simulator still exist.
    ~PeripheralObjectsSimTest() override { printer.reset(); }

    void SetUp() override
    {
        // The simulator has to be running before the printer connects. Its trace file is the only
        // view the tests have of what reached the MCU.
        sim = start_usb_mcu_sim(MCU_SIM_PATH, "ttyUSB5", {"--trace", trace_path});
        ASSERT_TRUE(sim->ready()) << sim->output();
        // The serial path names the device the simulator was started with. The last two sections
        // hold the bus options that the devices created below read.
        root.write_file(ConfigFile::USER_CONFIG, "[printer]\nmax_velocity: 300\nmax_accel: 3000\n[mcu]\nserial: /dev/ttyUSB5\n"
                                                 "[adxl345]\ncs_pin: PA4\nspi_bus: spi1\n"
                                                 "[sensor]\ni2c_address: 8\n");
        root.write_file(ConfigFile::PROTECTED_CONFIG, "");
        printer = std::make_unique<Printer>();
        // Built as modules are, before the MCU connects.
        printer->on_event("found:99", [this] {
            Printer& p = *printer;
            // The section sets no speed, so the rate given here is the one that goes out. Likewise
            // the 8 from the section is sent as the I2C address, not the INT_MIN in the next call.
            spi = create_spi_device(p, "adxl345", 3, "cs_pin", 5000000, "");
            i2c = create_i2c_device(p, "sensor", INT_MIN, 100000);
            meter = std::make_unique<FrequencyCounter>(*find_pins(p), "^PA1", 1.0, 0.0015, "fan",
                                                       "tachometer_pin");
            enable.reset(static_cast<DSP_gpio*>(find_pins(p)->create_pin("digital_out", "!PA3", "stepper", "enable_pin")));
            fan.reset(static_cast<DSP_pwm*>(find_pins(p)->create_pin("pwm", "PA5", "fan", "pin")));
            fan->set_cycle(0.01, false);
            fan->set_max_hold(0.0);
            // The MCU has no SPI object at this point, so the command must be kept until the
            // configuration is done and then go out exactly once.
            spi->spi_send({0x31, ' ', 'x', '=', '1'}, 0, 0);  // before the configuration
        });
        // The test builds the SPI device of the section itself: the
        // accelerometer module, which would claim its pin, is left out.
        loader = printer_module_loader();
        // Only the fixture's own loader is changed. It is handed over by address below, before
        // setup(), and so has to outlive the printer.
        loader.entries.erase(std::remove_if(loader.entries.begin(), loader.entries.end(),
                                            [](const ModuleLoaderEntry& entry) {
                                                return std::string(entry.first_word) == "adxl345";
                                            }),
                             loader.entries.end());
        printer->set_module_loader(&loader);
        printer->setup();
        mcu = find_mcu(*printer);
        // The tests use clocks and queues of a connected MCU, so a failed connection ends here
        // instead of in each of them.
        ASSERT_EQ(mcu->state_text(), "ready");
    }

    // The lines the simulator got from the host, without their mark; the 10 below is the length of
    // "tty host: ". The file is read anew at each call because the simulator goes on writing to
    // it.
    std::vector<std::string> received()
    {
        std::vector<std::string> lines;
        std::ifstream trace(trace_path);
        for (std::string line; std::getline(trace, line);) {
            if (line.rfind("tty host: ", 0) == 0)
                lines.push_back(line.substr(10));
        }
        return lines;
    }
    // Commands reach the simulator some time after they are queued, so the trace is polled until a
    // line equal to the whole text shows up or the wait runs out.
    bool received_line(const std::string& text)
    {
        return wait_until([&] {
            std::vector<std::string> lines = received();
            return std::find(lines.begin(), lines.end(), text) != lines.end();
        });
    }
    // Counts what is in the trace now, without waiting. Call it after received_line() has seen the
    // expected traffic, or the count may come too early.
    size_t count_starting(const std::string& prefix)
    {
        std::vector<std::string> lines = received();
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind(prefix, 0) == 0;
        }));
    }

    TempDeviceRoot root;
    // Initialised from root, so it has to stay declared after it.
    std::string trace_path = root.path("/trace.txt");
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<DSP_SPI> spi;
    std::unique_ptr<DSP_I2C> i2c;
    std::unique_ptr<FrequencyCounter> meter;
    std::unique_ptr<DSP_gpio> enable;
    std::unique_ptr<DSP_pwm> fan;
    ModuleLoader loader{};
    std::unique_ptr<Printer> printer;
    // Set by SetUp() once the printer is ready; not owned here.
    MCU* mcu = nullptr;
};

} // namespace

TEST_F(PeripheralObjectsSimTest, ConfigurationGoesOutInItsPhases)
{
    // The ids are asked from the objects, so the test does not depend on the order in which they
    // were handed out.
    const std::string spi_id = std::to_string(spi->get_oid());
    const std::string i2c_id = std::to_string(i2c->get_oid());
    const std::string counter_id = std::to_string(meter->counter().oid());
    // This MCU runs at 84 MHz: the default hold limit of 2 s is 168000000 ticks and the fan's
    // cycle of 0.01 s is 840000. The "^" of the counter pin gives pull_up=1, and "!" makes both
    // levels of the enable pin 1. The SPI bytes 0x31, ' ', 'x', '=', '1' show up as "1 x=1" behind
    // "data=".
    for (const std::string& line :
         {"config_spi id=" + spi_id + " pin=4", "spi_set_bus id=" + spi_id + " spi_bus=1 mode=3 rate=5000000",
          "config_i2c id=" + i2c_id + " i2c_bus=0 rate=100000 address=8",
          "config_counter id=" + counter_id + " pin=1 pull_up=1",
          "21 id=" + std::to_string(enable->oid()) + " 2=3 3=1 4=1 5=168000000",
          "21 id=" + std::to_string(fan->oid()) + " 2=5 3=0 4=0 5=0",
          "43 id=" + std::to_string(fan->oid()) + " 2=840000",
          "spi_send id=" + spi_id + " data=1 x=1"})
        EXPECT_TRUE(received_line(line)) << line;
    // Exactly one of each: the counter is started once, and the SPI command queued early is not
    // repeated after the configuration.
    EXPECT_EQ(count_starting("query_counter id=" + counter_id + " clock="), 1u);
    EXPECT_EQ(count_starting("spi_send "), 1u);
}

TEST_F(PeripheralObjectsSimTest, RunTimeCommandsReachTheMcuAtTheirClocks)
{
    const double now = mcu->print_time_at_host_time(monotonic_seconds());
    enable->queue_level(true, now + 0.05);
    // Taken from the same print time as the queued command. The wire carries the low 32 bits of
    // the 64-bit clock, hence the casts in the expected lines.
    const uint64_t level_clock = mcu->clock_at_print_time(now + 0.05);
    EXPECT_TRUE(received_line("63 id=" + std::to_string(enable->oid()) + " 2=" +
                              std::to_string(static_cast<uint32_t>(level_clock)) + " 3=0"))
        << "inverted: on is level 0";

    // A quarter of the cycle of 840000 ticks is an on-time of 210000.
    fan->queue_duty(now + 0.5, 0.25);
    const uint64_t duty_clock = mcu->clock_at_print_time(now + 0.5);
    EXPECT_TRUE(received_line("63 id=" + std::to_string(fan->oid()) + " 2=" +
                              std::to_string(static_cast<uint32_t>(duty_clock)) + " 3=210000"));

    // Values outside 0..1 are clamped: the whole cycle, then nothing.
    fan->queue_duty(now + 0.6, 1.5);
    EXPECT_TRUE(received_line("63 id=" + std::to_string(fan->oid()) + " 2=" +
                              std::to_string(static_cast<uint32_t>(mcu->clock_at_print_time(now + 0.6))) +
                              " 3=840000"));
    fan->queue_duty(now + 0.7, -0.2);
    EXPECT_TRUE(received_line("63 id=" + std::to_string(fan->oid()) + " 2=" +
                              std::to_string(static_cast<uint32_t>(mcu->clock_at_print_time(now + 0.7))) + " 3=0"));
    // Four duty values were queued or configured with the same cycle, so command 43 is still the
    // one from the configuration.
    EXPECT_EQ(count_starting("43 "), 1u) << "the cycle did not change after the configuration";

    // These bytes look like a second id parameter. They must arrive as data and leave the object
    // id in front untouched.
    spi->spi_send({' ', 'i', 'd', '=', '9'}, 0, 0);
    EXPECT_TRUE(received_line("spi_send id=" + std::to_string(spi->get_oid()) + " data= id=9"));
    // The first equals sign belongs to "data=", the other two are the bytes.
    i2c->i2c_write({'=', '='}, 0, 0);
    EXPECT_TRUE(received_line("i2c_write id=" + std::to_string(i2c->get_oid()) + " data==="));
}

TEST_F(PeripheralObjectsSimTest, AReadWithoutReplyEndsWithAnError)
{
    SerialRetryTiming timing;
    // Shortened before the first read, so that giving up does not slow the test down.
    timing.reply_timeout = 0.3;
    mcu->link().set_retry_timing(timing);
    const double started = monotonic_seconds();
    try {
        spi->spi_transfer({0x80, 0x00});
        ADD_FAILURE() << "the simulator does not answer transfers";
    } catch (const McuCommandError& error) {
        // The text has to tell which device failed and why.
        EXPECT_NE(std::string(error.what()).find("SPI device"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("no reply"), std::string::npos) << error.what();
    }
    EXPECT_THROW(i2c->i2c_read("\x0f", 1), McuCommandError);
    // One limit covers both reads, SPI and I2C; a read that ignored the short timeout or kept
    // retrying would exceed it.
    EXPECT_LT(monotonic_seconds() - started, 3.0);
}
