// The factory bed against the simulator's own bed: the heated-bed section of
// the printer's default machine description (what M8801 writes: PID gains,
// the ATC Semitec thermistor, 0..130 °C) on the simulator's default thermal
// constants. M190 must end inside the PID law's band, and the bed must then
// hold the target for a minute: the duty is renewed before the MCU's
// maximum hold time runs out and the heater check never trips.
#include "heaters/heater.h"
#include "heaters/printer_heaters.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "platform/clock.h"
#include "tests/support/simulated_printer.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

const char* const FACTORY_PRINTER = R"([printer]
kinematics: cartesian
max_velocity: 300
max_accel: 3000
[heater_bed]
heater_pin: PC0
sensor_pin: PB14
sensor_type: ATC Semitec 104GT-2
control: pid
pid_Kp: 15.440400
pid_Ki: 0.728324
pid_Kd: 81.834490
min_temp: 0
max_temp: 130
)";

// The band of the PID law's busy test: M190 waits until the smoothed
// temperature is this close to the target.
constexpr double PID_BAND = 3.0;
// The default bed target of the printer's settings.
constexpr double TARGET = 60.0;

}  // namespace

TEST(FactoryBedSimTest, M190EndsInTheBandAndTheBedHoldsForAMinute)
{
    SimulatedPrinter sim;
    sim.start(FACTORY_PRINTER);
    ASSERT_NE(sim.printer->modules.heaters, nullptr);
    Heater* bed = sim.printer->modules.heaters->heater_by_name("heater_bed");
    ASSERT_NE(bed, nullptr);
    ASSERT_TRUE(wait_until([bed] { return bed->last_reading() > 0.0; }, 5.0)) << "no reading reached the bed";

    const double started = monotonic_seconds();
    sim.printer->modules.gcode->run_gcode_text("M190 S60");
    ASSERT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason();
    EXPECT_LT(monotonic_seconds() - started, 60.0) << "the factory bed reaches its target in well under a minute";
    EXPECT_NEAR(bed->get_temp(monotonic_seconds()).first, TARGET, PID_BAND);

    // A minute: twelve times the maximum hold time of the heater's output.
    double lowest = TARGET, highest = TARGET;
    const double until = monotonic_seconds() + 60.0;
    while (monotonic_seconds() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sim.printer->run_host_pass(monotonic_seconds());
        ASSERT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason();
        double temperature = bed->get_temp(monotonic_seconds()).first;
        lowest = std::min(lowest, temperature);
        highest = std::max(highest, temperature);
    }
    EXPECT_GE(lowest, TARGET - PID_BAND);
    EXPECT_LE(highest, TARGET + PID_BAND);
    EXPECT_EQ(bed->target(), TARGET);
    EXPECT_FALSE(bed->check_busy_now(monotonic_seconds())) << "still inside the band";
}
