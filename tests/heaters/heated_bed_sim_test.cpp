// The heated bed of a whole printer host against the firmware simulator's
// thermal model: readings reach the heater and rise while it heats, M190
// settles inside the control band and the bed then holds without a max-hold
// shutdown, an opened sensor ends in a host shutdown with the bed off, and a
// wait running when the MCU shuts down returns.
#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "platform/clock.h"
#include "sim/control_channel.h"
#include "tests/support/simulated_printer.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

const char* const BED_PRINTER = R"([printer]
max_velocity: 300
max_accel: 3000
[heater_bed]
heater_pin: PA1
sensor_pin: PA2
sensor_type: EPCOS 100K B57560G104F
control: watermark
max_delta: 2.0
min_temp: 0
max_temp: 130
)";

// A bed that heats in seconds and tops out well below max_temp.
const char* const BED_MACHINE = R"([heater_bed]
max_rise: 60
time_constant: 8
dead_time: 0.1
)";

constexpr double BAND = 2.0;  // the watermark's max_delta
// One report period plus the PWM delay pass before a change of duty acts:
// the temperature swings past the band by what the bed gains or loses then.
constexpr double LATENCY_SWING = 6.0;

class HeatedBedSimTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim.root.write_file("/user/mcu_sim.cfg", BED_MACHINE);
        sim.start(BED_PRINTER);
        ASSERT_NE(find_heaters(*sim.printer), nullptr);
        bed = find_heaters(*sim.printer)->heater_by_name("heater_bed");
        ASSERT_NE(bed, nullptr);
        ASSERT_TRUE(wait_until([this] { return bed->last_reading() > 0.0; }, 5.0)) << "no reading reached the bed";
    }

    // A shutdown seen on the link's thread is entered on the host thread's next pass.
    bool shut_down()
    {
        sim.printer->run_host_pass(monotonic_seconds());
        return sim.printer->is_shutdown();
    }

    void run(const std::string& line) { sim.printer->gcode()->run_gcode_text(line); }

    SimulatedPrinter sim;
    Heater* bed = nullptr;
};

} // namespace

TEST_F(HeatedBedSimTest, ReadingsRiseWhileTheBedHeats)
{
    EXPECT_NEAR(bed->last_reading(), 25.0, 2.0) << "the simulator's ambient";
    const double before = bed->last_reading();
    run("M140 S100");
    // Every reading the host takes once the heat has arrived (after the
    // heater's dead time), until the bed is past 35 °C and four readings
    // came: none is below the one before. However slow the machine, it
    // waits for the readings.
    std::vector<double> seen;
    ASSERT_TRUE(wait_until(
        [&] {
            double now = bed->last_reading();
            if (now > before + 1.0 && (seen.empty() || now != seen.back()))
                seen.push_back(now);
            return now > 35.0 && seen.size() >= 4;
        },
        30.0, 10))
        << "the bed stayed at " << bed->last_reading();
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i], seen[i - 1]) << i;
    EXPECT_GT(seen.back(), seen.front());
    EXPECT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason();
}

TEST_F(HeatedBedSimTest, M190SettlesInTheBandAndHolds)
{
    run("M140 S60");
    run("M190 S60");
    EXPECT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason();
    EXPECT_GE(bed->get_temp(monotonic_seconds()).first, 60.0 - BAND);
    // Past the max-hold time (5 s) several times over: every reading renews the duty.
    const double until = monotonic_seconds() + 12.0;
    while (monotonic_seconds() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        double temperature = bed->get_temp(monotonic_seconds()).first;
        EXPECT_NEAR(temperature, 60.0, BAND + LATENCY_SWING);
        ASSERT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason();
    }
    EXPECT_EQ(bed->target(), 60.0);
}

TEST_F(HeatedBedSimTest, SetHeaterTemperatureReachesTheBed)
{
    run("SET_HEATER_TEMPERATURE HEATER=heater_bed TARGET=50");
    EXPECT_EQ(bed->target(), 50.0);
    try {
        run("SET_HEATER_TEMPERATURE HEATER=chamber TARGET=40");
    } catch (const std::exception&) {
        // An unknown heater is the command's error.
    }
    EXPECT_EQ(bed->target(), 50.0) << "another heater's name leaves the bed alone";
}

TEST_F(HeatedBedSimTest, AnOpenSensorShutsTheHostDownWithTheBedOff)
{
    run("M140 S60");
    ASSERT_EQ(sim_control_request("open-sensor heater_bed"), "ok");
    ASSERT_TRUE(wait_until([this] { return shut_down(); }, 10.0));
    EXPECT_EQ(bed->target(), 0.0);
    std::string reason = sim.printer->shutdown_reason();
    EXPECT_NE(reason.find("heater_bed"), std::string::npos) << reason;
}

TEST_F(HeatedBedSimTest, AWaitReturnsWhenTheMcuShutsDown)
{
    // The bed tops out at 85 °C in tens of seconds: far later than the shutdown.
    run("M140 S84");
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sim.mcu->send_signal(SIGUSR1);
    });
    const double started = monotonic_seconds();
    run("M190 S84");
    stopper.join();
    EXPECT_TRUE(wait_until([this] { return shut_down(); }, 5.0));
    EXPECT_LT(monotonic_seconds() - started, 10.0) << "the wait ended with the shutdown, not at the target";
}
