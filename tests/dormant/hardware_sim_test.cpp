// The hardware modules of the dormant table in the printer program, against
// the firmware simulator's machine: a BLTouch probing the simulated bed (and
// one whose pin never rises, while the host keeps its timers running and a
// line queued meanwhile waits for the probe to end), the manual
// stepper moving and homing on its own endstop, a servo on the output
// timeline, the digital potentiometer's bytes at configuration, and the
// filament width sensor raising the extrude factor for a thinner filament.
#include "tests/app/print_machine_fixture.h"
#include "tests/support/steps_answer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char* const SECTIONS = R"(
[bltouch]
control_pin: PA7
sensor_pin: PE5
z_offset: 1.5
samples: 1

[manual_stepper extra]
step_pin: PD12
dir_pin: PD13
enable_pin: !PD14
endstop_pin: ^PE6
rotation_distance: 8
microsteps: 16
velocity: 10
accel: 100

[servo arm]
pin: PA8

# A second MCU on a serial link: the shared-memory MCU's SPI devices are
# the host's own spidev buses, a serial MCU configures its bus by commands.
[mcu extra]
serial: /dev/ttyACM1

[spi_digipot]
enable_pin: extra:PB0
spi_bus: spi1
channel_1: 0.5
channel_3: 0.25
channel_6: 1

[filament_width_sensor]
pin: PA10
default_nominal_filament_diameter: 1.75
measurement_delay: 20
max_difference: 0.2
)";

const char* const MACHINE = R"(
[manual_stepper extra]
start_position: 30
switch_position: 0

[spi_device PB0]
chip: extra
registers: 0x00=0

[filament_width_sensor]
diameters: 0=1.75, 30=1.70
)";

// The manual stepper's step: 8 mm a turn of 200 x 16 steps.
constexpr double EXTRA_STEP = 8.0 / 3200.0;

struct HardwareSimTest : PrintMachineFixture<::testing::Test> {
    std::string outputs_file;

    void SetUp() override
    {
        printer_options = {"--dormant-modules"};
        sim_machine_extra = MACHINE;
        outputs_file = root.path("/outputs.txt");
        start_machine(SECTIONS, {"--outputs", outputs_file, "--tty", "ttyACM1"});
    }
    static bool ok(const std::string& line, double seconds = 60)
    {
        std::vector<std::string> answer = run(line, seconds);
        if (!answer.empty() && answer.back() == "ok")
            return true;
        for (const std::string& text : answer)
            std::fprintf(stderr, "%s: %s\n", line.c_str(), text.c_str());
        return false;
    }
    static std::string status() { return operator_request("status"); }
    static long long steps(const std::string& stepper) { return parse_steps_answer(operator_request("poke steps " + stepper)).first; }
    // The printer's log, which it writes a little after the fact.
    std::string log() const { return root.read_file("/mnt/UDISK/log"); }
    static int count(const std::string& text, const std::string& what)
    {
        int found = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++found;
        return found;
    }
    // The (clock, value) of every change of a pin in the simulator's output timeline.
    std::vector<std::pair<unsigned long long, double>> pin_changes(const std::string& pin) const
    {
        std::vector<std::pair<unsigned long long, double>> changes;
        std::ifstream in(outputs_file);
        std::string line;
        while (std::getline(in, line)) {
            if (line.find(" pin=" + pin + " ") == std::string::npos)
                continue;
            std::istringstream words(line);
            std::string link;
            unsigned long long clock = 0;
            words >> link >> clock;
            size_t value = line.find("value=");
            changes.emplace_back(clock, std::atof(line.c_str() + value + 6));
        }
        return changes;
    }
};

TEST_F(HardwareSimTest, ProbeDeploysTriggersAtTheBedAndStows)
{
    ASSERT_TRUE(ok("G28", 120));
    ASSERT_TRUE(ok("G1 X100 Y100 Z10 F3000"));
    ASSERT_TRUE(ok("PROBE", 120));
    // It closed 1.5 mm over the bed, which stands 0.07 mm high at (100, 100).
    ASSERT_TRUE(wait_until([this] { return log().find("Probe Result is ") != std::string::npos; }, 30.0, 20));
    std::string text = log();
    size_t result = text.rfind("Probe Result is ");
    ASSERT_NE(result, std::string::npos) << text;
    EXPECT_NEAR(std::atof(text.c_str() + result + 16), 1.57, 0.02);
    std::string probe = operator_request("poke bltouch bltouch");
    EXPECT_NE(probe.find("deployed=0"), std::string::npos) << probe;
    EXPECT_NE(probe.find("alarm=0"), std::string::npos) << probe;
    // Raised at start, then deployed for the probe and raised again.
    std::string commands = probe.substr(probe.find("commands=") + 9);
    EXPECT_EQ(commands.rfind("pin_down"), commands.find("pin_down")) << commands;
    EXPECT_EQ(commands.substr(commands.size() - 6), "pin_up") << commands;
    EXPECT_EQ(count(log(), "Failed to verify BLTouch probe is raised"), 0);
    EXPECT_NE(status().find("shutdown=0 mcu=ready"), std::string::npos);
}

TEST_F(HardwareSimTest, PinThatNeverRisesIsRetriedAndALineQueuedMeanwhileRunsAfterTheProbe)
{
    ASSERT_TRUE(ok("G28", 120));
    ASSERT_TRUE(ok("G1 X100 Y100 Z10 F3000"));
    // The nozzle heats: its heater's PWM must keep being refreshed.
    ASSERT_TRUE(ok("M104 S60"));
    ASSERT_EQ(operator_request("poke bltouch-pin-stuck bltouch"), "ok");
    // Each pin command sequence starts by aligning to the MCU's clock, which
    // the probe reports at once on its output: the raise after the probe is
    // one, and a failed round of its check another.
    const int aligned = count(printer->output(), "est_time = ");
    ASSERT_EQ(operator_request("gcode PROBE"), "ok");
    ASSERT_TRUE(wait_until([&] { return count(printer->output(), "est_time = ") >= aligned + 2; }, 120.0, 10))
        << printer->output();
    // Inside the raised check the screen queues the motors off: the host
    // keeps its timers running, but the line waits for the probe to end.
    ASSERT_EQ(operator_request("gcode M84"), "ok");
    ASSERT_TRUE(wait_until([this] { return printer->output().find("BLTouch failed to raise probe") != std::string::npos; },
                           60.0, 20));
    ASSERT_TRUE(wait_until(
        [this] {
            std::string text = log();
            return count(text, "Failed to verify BLTouch probe is raised") >= 3 &&
                   text.find("manual control cmd : M84") != std::string::npos &&
                   text.find("Probe Result is ") != std::string::npos;
        },
        30.0, 20))
        << log();
    std::string text = log();
    EXPECT_EQ(count(text, "Failed to verify BLTouch probe is raised; retrying."), 3);
    // The motors went off only once the probe had given its result, after
    // the last round of the check.
    EXPECT_GT(text.find("manual control cmd : M84"), text.rfind("Failed to verify BLTouch probe is raised")) << text;
    EXPECT_GT(text.find("manual control cmd : M84"), text.find("Probe Result is ")) << text;
    EXPECT_TRUE(wait_until([] { return status().find("toolhead.homed_axes=x") == std::string::npos; }, 30.0, 20))
        << status();
    EXPECT_EQ(count(printer->output(), "BLTouch failed to raise probe"), 1);
    EXPECT_NE(status().find("shutdown=0 mcu=ready"), std::string::npos) << status();
    EXPECT_TRUE(ok("M105"));
}

TEST_F(HardwareSimTest, ManualStepperMovesAndHomesOnItsEndstop)
{
    ASSERT_TRUE(ok("MANUAL_STEPPER STEPPER=extra ENABLE=1"));
    ASSERT_TRUE(ok("MANUAL_STEPPER STEPPER=extra MOVE=10 SPEED=20"));
    const long long moved = std::llround(10.0 / EXTRA_STEP);
    EXPECT_TRUE(wait_until([moved] { return steps("manual_stepper extra") == moved; }, 30.0, 20))
        << steps("manual_stepper extra");
    ASSERT_TRUE(ok("MANUAL_STEPPER STEPPER=extra MOVE=-100 SPEED=10 STOP_ON_ENDSTOP=1", 120));
    // The switch sits 40 mm below where it now stands (30 + 10 from the start).
    long long homed = steps("manual_stepper extra");
    EXPECT_NEAR(static_cast<double>(homed), -30.0 / EXTRA_STEP, 4.0);
    // The host's count follows the simulator's: a move from the homed point
    // makes exactly its steps.
    ASSERT_TRUE(ok("MANUAL_STEPPER STEPPER=extra SET_POSITION=0"));
    ASSERT_TRUE(ok("MANUAL_STEPPER STEPPER=extra MOVE=5"));
    const long long target = homed + std::llround(5.0 / EXTRA_STEP);
    EXPECT_TRUE(wait_until([target] { return steps("manual_stepper extra") == target; }, 30.0, 20))
        << steps("manual_stepper extra") << " for " << target;
    EXPECT_EQ(operator_request("poke driver-off-steps manual_stepper extra"), "0");
    EXPECT_NE(status().find("shutdown=0 mcu=ready"), std::string::npos) << status();
}

TEST_F(HardwareSimTest, ServoChangesTakeEffectAtTheirPrintTimes)
{
    // The manual stepper's moves without acceleration lay whole seconds on
    // the print-time line; the first keeps the queue ahead of the clock.
    ASSERT_TRUE(ok("MANUAL_STEPPER STEPPER=extra ENABLE=1"));
    ASSERT_TRUE(ok("MANUAL_STEPPER STEPPER=extra MOVE=20 SPEED=10 ACCEL=0"));
    ASSERT_TRUE(ok("SET_SERVO SERVO=arm ANGLE=90"));
    ASSERT_TRUE(ok("MANUAL_STEPPER STEPPER=extra MOVE=30 SPEED=10 ACCEL=0"));
    ASSERT_TRUE(ok("SET_SERVO SERVO=arm ANGLE=45"));
    ASSERT_TRUE(ok("SET_SERVO SERVO=arm WIDTH=0.002"));
    ASSERT_TRUE(ok("M400"));
    // The pulses (the configuration's zero duties left out).
    std::vector<std::pair<unsigned long long, double>> changes;
    ASSERT_TRUE(wait_until(
        [&] {
            changes.clear();
            for (const auto& change : pin_changes("PA8"))
                if (change.second != 0.0)
                    changes.push_back(change);
            return changes.size() >= 3;
        },
        30.0, 20));
    const double freq = 200000000.0;
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_NEAR(changes[0].second, 0.075, 1e-6);
    EXPECT_NEAR(changes[1].second, 0.0625, 1e-6);
    EXPECT_NEAR(changes[2].second, 0.1, 1e-6);
    // The second lies the move's second after the first (and the few
    // milliseconds the tool head pads its queue end with); the third the
    // least gap after the second, exactly.
    EXPECT_NEAR(static_cast<double>(changes[1].first - changes[0].first) / freq, 1.0, 0.005);
    EXPECT_NEAR(static_cast<double>(changes[2].first - changes[1].first) / freq, 0.1, 1e-6);
    std::string servo = operator_request("poke servo servo arm");
    EXPECT_EQ(servo.substr(0, 11), "angle=180.0") << servo;
    EXPECT_NE(servo.find(":90.0,"), std::string::npos) << servo;
    EXPECT_NE(servo.find(":45.0,"), std::string::npos) << servo;
}

TEST_F(HardwareSimTest, DigipotBytesArriveWithTheConfiguration)
{
    // Full scale is the wiper's top position.
    EXPECT_EQ(operator_request("poke spi-writes extra:PB0"), "0080 0240 05ff") << mcu->output();
}

TEST_F(HardwareSimTest, ThinnerFilamentRaisesTheExtrudeFactorWhenItReachesTheNozzle)
{
    ASSERT_TRUE(ok("M109 S45", 180));
    ASSERT_TRUE(ok("M83"));
    const double extruder_step = 32.0 / 3200.0;
    // Extrude in 5 mm pieces and see how far the extruder turns for each.
    double extruded = 0.0;
    double ratio = 1.0;
    for (int piece = 0; piece < 40 && !(std::fabs(ratio - 1.06) < 0.003); ++piece) {
        long long before = steps("extruder");
        ASSERT_TRUE(ok("G1 E5 F300"));
        ASSERT_TRUE(ok("M400"));
        ratio = static_cast<double>(steps("extruder") - before) * extruder_step / 5.0;
        extruded += 5.0;
        // The thinner piece (from 30 mm on) cannot reach the nozzle sooner.
        if (extruded <= 30.0) {
            EXPECT_NEAR(ratio, 1.0, 0.003) << extruded;
        }
    }
    EXPECT_NEAR(ratio, 1.06, 0.003) << "after " << extruded << " mm";
    EXPECT_NE(status().find("shutdown=0 mcu=ready"), std::string::npos) << status();
}

} // namespace
