// The servo output's angles, widths and change timing, and the SPI digital
// potentiometer's wiper writes, which go out with the MCU's configuration.
#include "dormant/servo.h"
#include "dormant/spi_digipot.h"

#include "app/module_table.h"
#include "dormant/modules.h"
#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "tests/support/host_core.h"
#include "tests/support/offline_mcu.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Checks the servo's duty calculation and timing, and the bytes written to a digital
// potentiometer. The bench gives PrinterServo a callback that records each change in `sent`, so
// SET_SERVO commands can be judged by time and duty without a pin. The potentiometer tests call
// spi_digipot_writes on parsed options. One test for each device then builds the module on an
// offline MCU and looks at the command texts it produces.
struct ServoBench {
    HostCore core;
    ConfigFile config{""};
    std::vector<std::pair<double, double>> sent;  // (print time, duty)
    std::unique_ptr<PrinterServo> servo;

    explicit ServoBench(const std::string& options = "")
    {
        EXPECT_TRUE(config.parse_text("[servo arm]\n" + options));
        // The callback captures this, so the bench must stay where it was built for as long as the
        // servo is used.
        servo = std::make_unique<PrinterServo>(config, "servo arm", [this](double time, double duty) {
            sent.emplace_back(time, duty);
        });
    }
    // The test supplies end_time itself, which makes the spacing of changes exact and independent
    // of any clock.
    void set(const GCodeCommand::Parameters& parameters, double end_time)
    {
        GCodeCommand command = core.gcode->make_command("SET_SERVO", "SET_SERVO", parameters);
        servo->set_servo(command, end_time);
    }
};

TEST(Servo, AnglesAndWidthsBecomeDutiesWithinTheirLimits)
{
    struct Case {
        const char* name;
        const char* value;
        double duty;
    };
    // Angles run linearly from 0.05 at 0 to 0.1 at 180, so 90 gives 0.075. A width is divided by
    // the 20 ms cycle: 0.0015 / 0.02 = 0.075. Values outside are held at the ends, as 0.0005
    // becomes 0.001 and gives 0.05, but width 0 stays 0.
    for (const Case& c : {Case{"ANGLE", "90", 0.075}, Case{"ANGLE", "180", 0.1}, Case{"ANGLE", "270", 0.1},
                          Case{"ANGLE", "-10", 0.05}, Case{"ANGLE", "0", 0.05}, Case{"WIDTH", "0", 0.0},
                          Case{"WIDTH", "0.0005", 0.05}, Case{"WIDTH", "0.005", 0.1}, Case{"WIDTH", "0.0015", 0.075}}) {
        ServoBench bench;
        bench.set({{c.name, c.value}}, 1.0);
        // The last value starts at 0, so a duty of 0 counts as a repeat and nothing is sent.
        ASSERT_EQ(bench.sent.size(), c.duty == 0.0 ? 0u : 1u) << c.name << "=" << c.value;
        if (!bench.sent.empty()) {
            EXPECT_NEAR(bench.sent[0].second, c.duty, 1e-12) << c.name << "=" << c.value;
        }
    }
}

TEST(Servo, WidthWinsOverAngleAndNeitherMeansAngleZero)
{
    ServoBench bench;
    bench.set({{"WIDTH", "0.002"}, {"ANGLE", "0"}}, 1.0);
    bench.set({}, 2.0);
    ASSERT_EQ(bench.sent.size(), 2u);
    EXPECT_NEAR(bench.sent[0].second, 0.1, 1e-12);
    EXPECT_NEAR(bench.sent[1].second, 0.05, 1e-12);
}

// The second change is asked for at 1.02, only 0.02 s after the first, and is moved to 1.1. The
// repeat at 5.0 is dropped without touching the last change time; otherwise the final change would
// be moved to 5.1.
TEST(Servo, ChangesAreATenthOfASecondApartAndRepeatsAreNotSent)
{
    ServoBench bench;
    bench.set({{"ANGLE", "90"}}, 1.0);
    bench.set({{"ANGLE", "45"}}, 1.02);
    bench.set({{"ANGLE", "45"}}, 5.0);
    bench.set({{"ANGLE", "0"}}, 5.0);
    ASSERT_EQ(bench.sent.size(), 3u);
    EXPECT_DOUBLE_EQ(bench.sent[0].first, 1.0);
    EXPECT_NEAR(bench.sent[1].first, 1.1, 1e-12);
    EXPECT_DOUBLE_EQ(bench.sent[2].first, 5.0);
    EXPECT_NEAR(bench.servo->last_value(), 0.05, 1e-12);
    EXPECT_DOUBLE_EQ(bench.servo->last_value_time(), 5.0);
}

TEST(Servo, TheInitialPositionComesFromAnAngleOrAWidth)
{
    struct Case {
        const char* options;
        double duty;
    };
    // With both options set the angle wins, giving 0.075 and not the 0.1 of the width, which is
    // the reverse of SET_SERVO. With a maximum angle of 90, an angle of 45 is half way, so it also
    // gives 0.075.
    for (const Case& c : {Case{"initial_angle: 45\n", 0.0625}, Case{"", 0.0}, Case{"initial_pulse_width: 0.0012\n", 0.06},
                          Case{"initial_angle: 90\ninitial_pulse_width: 0.002\n", 0.075},
                          Case{"maximum_servo_angle: 90\ninitial_angle: 45\n", 0.075}}) {
        ServoBench bench(c.options);
        EXPECT_NEAR(bench.servo->initial_duty(), c.duty, 1e-12) << c.options;
        // The module's own record starts at 0 whatever the pin starts at.
        EXPECT_EQ(bench.servo->last_value(), 0.0) << c.options;
    }
}

TEST(Servo, ThePinStartsAtTheInitialDutyAndStopsOnShutdown)
{
    OfflineMcu bench;
    bench.start("[mcu]\n[servo arm]\npin: PA2\ninitial_angle: 45\n");
    bench.printer.make_reactor();
    bench.printer.set_gcode(bench.printer.make<GCodeDispatch>(bench.printer));
    bench.printer.set_module_loader(&printer_module_loader_with_dormant());
    bench.printer.create_module("servo arm");
    bench.configure();
    // Ending each text with a newline lets the searches below match a command up to its last
    // digit.
    std::string config;
    for (const std::string& text : bench.config_texts())
        config += text + "\n";
    // Software PWM with a 20 ms cycle (at 200 MHz), no maximum hold time.
    EXPECT_NE(config.find("21 id=0 2=2 3=0 4=0 5=0\n"), std::string::npos) << config;
    // The cycle in clock ticks is 0.02 s * 200,000,000 = 4,000,000.
    EXPECT_NE(config.find("43 id=0 2=4000000\n"), std::string::npos) << config;
}

TEST(SpiDigipot, ChannelsBecomeIndexAndWiperBytes)
{
    struct Case {
        const char* options;
        std::vector<std::pair<int, int>> writes;
    };
    // The index is the channel number minus one, and the wiper is value / scale * 256 without the
    // fraction: 1.0 / 2.5 * 256 = 102.4 gives 102, and 0.994 * 256 = 254.46 gives 254. Full scale
    // would be 256 and is held at 255. Writes follow channel order, not the order of the options.
    // A channel set to 0 is written, an absent one is not, and channels 0 and 7 are ignored.
    for (const Case& c : {Case{"channel_1: 0.5\n", {{0, 128}}},
                          Case{"scale: 2.5\nchannel_3: 1.0\n", {{2, 102}}},
                          // Full scale, and just below it, are the top of the wiper.
                          Case{"channel_6: 1\n", {{5, 255}}},
                          Case{"channel_6: 0.999\n", {{5, 255}}},
                          Case{"scale: 2.5\nchannel_2: 2.499\n", {{1, 255}}},
                          Case{"channel_6: 0.994\n", {{5, 254}}},
                          Case{"", {}},
                          Case{"channel_2: 0\nchannel_1: 0.25\n", {{0, 64}, {1, 0}}},
                          Case{"channel_7: 0.5\nchannel_0: 0.5\n", {}}}) {
        ConfigFile config("");
        ASSERT_TRUE(config.parse_text(std::string("[spi_digipot]\n") + c.options));
        EXPECT_EQ(spi_digipot_writes(config, "spi_digipot"), c.writes) << c.options;
    }
}

TEST(SpiDigipot, AChannelOutsideTheScaleIsReportedAndHeldAtTheWipersEnd)
{
    struct Case {
        const char* option;
        const char* report;
        int wiper;
    };
    // Holding at the end matters because a wiper is one byte: 100 * 256 = 25600 has a low byte of
    // 0, the opposite end from the 255 expected here.
    for (const Case& c : {Case{"channel_1: 1.5\n", "channel_1 must have maximum of", 255},
                          Case{"channel_1: 100\n", "channel_1 must have maximum of", 255},
                          Case{"channel_1: -0.5\n", "channel_1 must have minimum of", 0}}) {
        ConfigFile config("");
        ASSERT_TRUE(config.parse_text(std::string("[spi_digipot]\n") + c.option));
        testing::internal::CaptureStdout();
        auto writes = spi_digipot_writes(config, "spi_digipot");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.report), std::string::npos) << c.option << out;
        EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{{0, c.wiper}})) << c.option;
    }
}

TEST(SpiDigipot, WritesJoinTheMcuConfiguration)
{
    OfflineMcu bench;
    bench.start("[mcu]\n[spi_digipot]\nenable_pin: PA4\nspi_bus: spi1\nchannel_1: 0.5\nchannel_4: 1\n");
    bench.printer.set_module_loader(&printer_module_loader_with_dormant());
    bench.printer.create_module("spi_digipot");
    // Each message is the index byte and then the wiper byte in hex: 0.5 on channel 1 is 00 and 80
    // (128), full scale on channel 4 is 03 and ff (255).
    EXPECT_EQ(bench.restart_texts(), (std::vector<std::string>{"spi_send id=0 <0080>", "spi_send id=0 <03ff>"}));
}

} // namespace
