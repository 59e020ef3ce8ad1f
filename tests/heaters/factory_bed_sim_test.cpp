// The factory bed on the simulated machine: the heated-bed section of the
// printer's default machine description (what M8801 writes: PID gains, the
// ATC Semitec thermistor, 0..130 °C), which the shipped configuration files
// leave out. M190 must end inside the PID law's band, and the bed must then
// hold the target for a minute: the duty is renewed before the MCU's
// maximum hold time runs out and the heater check never trips.
#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "platform/clock.h"
#include "tests/heaters/pid_test_values.h"
#include "tests/support/simulated_printer.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

const char* const FACTORY_PRINTER = R"([printer]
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

// The simulator's default bed settles within seconds, faster than the
// factory gains' derivative term follows (they swing it some 20 °C around
// the target); this one takes about 20 s to reach 60 °C at full power.
const char* const FACTORY_BED_MACHINE = R"([heater_bed]
max_rise: 110
time_constant: 20
dead_time: 0.2
)";

// The default bed target of the printer's settings.
constexpr double TARGET = 60.0;

}  // namespace

TEST(FactoryBedSimTest, M190EndsInTheBandAndTheBedHoldsForAMinute)
{
    SimulatedPrinter sim;
    sim.root.write_file("/user/mcu_sim.cfg", FACTORY_BED_MACHINE);
    sim.start(FACTORY_PRINTER);
    ASSERT_NE(find_heaters(*sim.printer), nullptr);
    Heater* bed = find_heaters(*sim.printer)->heater_by_name("heater_bed");
    ASSERT_NE(bed, nullptr);
    ASSERT_TRUE(wait_until([bed] { return bed->last_reading() > 0.0; }, 5.0)) << "no reading reached the bed";

    const double started = monotonic_seconds();
    sim.printer->gcode()->run_gcode_text("M190 S60");
    ASSERT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason();
    EXPECT_LT(monotonic_seconds() - started, 60.0) << "the factory bed reaches its target in well under a minute";
    EXPECT_NEAR(bed->get_temp(monotonic_seconds()).first, TARGET, PID_BAND);

    // A minute: twelve times the maximum hold time of the heater's output.
    // The law keeps a small cycle from the duty's dead band and the PWM
    // delay: every reading stays within the heater check's hysteresis, and
    // the cycle stays centred in the band.
    double lowest = TARGET, highest = TARGET, sum = 0.0;
    int samples = 0;
    const double until = monotonic_seconds() + 60.0;
    while (monotonic_seconds() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sim.printer->run_host_pass(monotonic_seconds());
        ASSERT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason();
        double temperature = bed->get_temp(monotonic_seconds()).first;
        lowest = std::min(lowest, temperature);
        highest = std::max(highest, temperature);
        sum += temperature;
        ++samples;
    }
    EXPECT_GE(lowest, TARGET - CHECK_HYSTERESIS);
    EXPECT_LE(highest, TARGET + CHECK_HYSTERESIS);
    EXPECT_NEAR(sum / samples, TARGET, PID_BAND);
    EXPECT_EQ(bed->target(), TARGET);
}
