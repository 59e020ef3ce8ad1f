// The fans of a whole printer host against the firmware simulator: M106 and
// M107 reach the part fan's pin with the kick start and the write spacing,
// and the heater fan runs while the nozzle is hot and stops once it cooled.
#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/modules.h"
#include "platform/clock.h"
#include "tests/support/output_file.h"
#include "tests/support/simulated_printer.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr double MCU_FREQ = 84000000.0;  // the USB MCU's clock

const char* const FANS_PRINTER = R"([printer]
max_velocity: 300
max_accel: 3000
[extruder]
step_pin: PB0
dir_pin: PB1
rotation_distance: 32
microsteps: 16
nozzle_diameter: 0.4
filament_diameter: 1.75
heater_pin: PA1
sensor_pin: PA2
sensor_type: EPCOS 100K B57560G104F
control: watermark
min_temp: 0
max_temp: 300
# Readings come every 0.8 s: a shorter smoothing follows this fast nozzle
# closely enough for the heater checks.
smooth_time: 0.5
[fan]
pin: PA3
[heater_fan hotend]
pin: PA4
heater_temp: 50
)";

// A nozzle that heats and cools in seconds.
const char* const FANS_MACHINE = R"([extruder]
max_rise: 270
time_constant: 3
dead_time: 0.2
)";

class FansSimTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim.root.write_file("/user/mcu_sim.cfg", FANS_MACHINE);
        outputs = sim.root.host_path() + "/outputs.txt";
        sim.configure(FANS_PRINTER, "", {"--outputs", outputs});
        sim.setup();
        ASSERT_NE(find_heaters(*sim.printer), nullptr);
        nozzle = find_heaters(*sim.printer)->heater_by_name("extruder");
        ASSERT_NE(nozzle, nullptr);
    }

    void run(const std::string& line) { sim.printer->gcode()->run_gcode_text(line); }
    // Runs the host (its timers) until the condition holds.
    bool serve_until(const std::function<bool()>& done, double seconds)
    {
        return wait_until(
            [&] {
                sim.printer->run_host_pass(monotonic_seconds());
                return done();
            },
            seconds);
    }
    // The values written to a pin from its first non-zero one on (before
    // it, the configuration sets the pin to its start value, 0).
    std::vector<PinOutput> written(const std::string& pin)
    {
        std::vector<PinOutput> commanded;
        for (const PinOutput& change : read_pin_outputs(outputs, pin))
            if (!commanded.empty() || change.value != 0.0)
                commanded.push_back(change);
        return commanded;
    }
    double fan_value(const std::string& pin)
    {
        std::vector<PinOutput> changes = written(pin);
        return changes.empty() ? 0.0 : changes.back().value;
    }

    SimulatedPrinter sim;
    std::string outputs;
    Heater* nozzle = nullptr;
};

}  // namespace

TEST_F(FansSimTest, PartFanCommandsReachThePinWithKickAndSpacing)
{
    // The MCU clock as the host sees it when it sends each command: every
    // change must be scheduled after it. Whether the message then reaches
    // the simulator in time depends on how busy this machine is, which a
    // real MCU beside its host does not share.
    MCU* mcu = find_mcu(*sim.printer);
    ASSERT_NE(mcu, nullptr);
    auto host_clock_now = [mcu] { return mcu->clock_at_print_time(mcu->print_time_at_host_time(monotonic_seconds())); };
    uint64_t sent[3];
    sent[0] = host_clock_now();
    run("M106 S127.5");
    sent[1] = host_clock_now();
    run("M106 S255");
    sent[2] = host_clock_now();
    run("M107");
    std::vector<PinOutput> changes;
    ASSERT_TRUE(serve_until(
        [&] {
            changes = written("PA3");
            return changes.size() >= 4;
        },
        5.0))
        << changes.size() << " changes";
    ASSERT_EQ(changes.size(), 4u);
    const double expected[] = {1.0, 0.5, 1.0, 0.0};  // the kick, half speed, full speed, off
    const int command_of[] = {0, 0, 1, 2};  // the kick and half speed come of the first command
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(changes[i].value, expected[i], 0.01) << i;
        EXPECT_GT(changes[i].clock, sent[command_of[i]]) << i << ": scheduled ahead of the host's clock when sent";
    }
    const double kick_ticks = 0.1 * MCU_FREQ;
    EXPECT_NEAR(static_cast<double>(changes[1].clock - changes[0].clock), kick_ticks, 2.0) << "the kick lasts 0.1 s";
    for (size_t i = 2; i < 4; ++i)
        EXPECT_GE(static_cast<double>(changes[i].clock - changes[i - 1].clock), kick_ticks - 2.0)
            << "writes at least 0.1 s apart, " << i;
    EXPECT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason();
}

TEST_F(FansSimTest, HeaterFanRunsWhileTheNozzleIsHot)
{
    EXPECT_EQ(fan_value("PA4"), 0.0) << "a cold nozzle without a target";
    run("SET_HEATER_TEMPERATURE HEATER=extruder TARGET=90");
    ASSERT_TRUE(serve_until([&] { return fan_value("PA4") == 1.0; }, 3.0)) << "a target runs the fan";
    ASSERT_TRUE(serve_until([&] { return nozzle->last_reading() >= 85.0; }, 15.0)) << nozzle->last_reading();
    run("SET_HEATER_TEMPERATURE HEATER=extruder TARGET=0");
    ASSERT_TRUE(serve_until([&] { return nozzle->last_reading() < 70.0; }, 10.0)) << nozzle->last_reading();
    EXPECT_EQ(fan_value("PA4"), 1.0) << "still hot at " << nozzle->last_reading();
    ASSERT_TRUE(serve_until([&] { return fan_value("PA4") == 0.0; }, 20.0)) << nozzle->last_reading();
    EXPECT_LT(nozzle->last_reading(), 50.0 + 5.0) << "stops once the nozzle cooled below heater_temp";
    EXPECT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason();
}
