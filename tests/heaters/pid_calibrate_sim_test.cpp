// PID_CALIBRATE of the nozzle on the simulator's thermal model: the relay
// sees real swings past both switching points, the gains it writes read back
// from the user configuration file, and with them the nozzle holds its
// target after M109.
#include "heaters/control_autotune.h"
#include "heaters/control_pid.h"
#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/pid_calibrate.h"
#include "heaters/printer_heaters.h"
#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "platform/clock.h"
#include "tests/heaters/pid_test_values.h"
#include "tests/support/simulated_printer.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

const char* const PID_PRINTER = R"([printer]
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
)";

// A nozzle whose sensor lags the cartridge enough for real relay swings,
// and slow enough against the host's control delays (a reading every 0.8 s,
// the duty applied 0.8 s later) for gains to hold it: one that settles in
// 3 s swings some 30 degrees around its target under the relay's gains.
const char* const PID_MACHINE = R"([extruder]
max_rise: 270
time_constant: 30
dead_time: 0.3
)";

const double target = 150.0;

}  // namespace

TEST(PidCalibrateSimTest, RecordsRealPeaksAndSavesTheGainsThatHoldTheNozzle)
{
    // Owned apart: the printer started again with the saved gains comes
    // after this one has gone.
    auto calibrating = std::make_unique<SimulatedPrinter>();
    SimulatedPrinter& sim = *calibrating;
    sim.root.write_file("/user/mcu_sim.cfg", PID_MACHINE);
    sim.start(PID_PRINTER);
    PIDCalibrate* calibrate = find_pid_calibrate(*sim.printer);
    ASSERT_NE(calibrate, nullptr);
    Heater* nozzle = find_heaters(*sim.printer)->heater_by_name("extruder");
    ASSERT_NE(nozzle, nullptr);
    ASSERT_TRUE(wait_until([&] { return nozzle->last_reading() > 0.0; }, 5.0));
    std::vector<int> codes;
    pid_calibrate_register_listener([&](int code) { codes.push_back(code); });

    sim.printer->gcode()->run_gcode_text("PID_CALIBRATE HEATER=extruder TARGET=150");
    pid_calibrate_listeners().clear();
    ASSERT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason();
    EXPECT_TRUE(codes.empty()) << "no failure told";

    const std::vector<ControlAutoTune::Peak>& peaks = calibrate->last_peaks();
    ASSERT_GE(peaks.size(), ControlAutoTune::PEAKS_NEEDED);
    for (size_t i = 1; i < peaks.size(); ++i) {
        // Odd positions end a heating phase (its lowest point), even ones a
        // cooling phase (its highest): the lag carries both past the switch.
        if (i % 2 == 1 && i > 1) {
            EXPECT_LT(peaks[i].temperature, target - ControlAutoTune::HYSTERESIS - 1.0) << i;
        }
        if (i % 2 == 0) {
            EXPECT_GT(peaks[i].temperature, target + 1.0) << i;
        }
        if (i > 1) {
            EXPECT_GT(peaks[i].time, peaks[i - 1].time) << i;
        }
    }

    ControlAutoTune::Gains gains =
        ControlAutoTune::gains_at(peaks, ControlAutoTune::final_position(peaks), nozzle->max_power());
    ConfigFile saved(ConfigFile::USER_CONFIG);
    ASSERT_TRUE(saved.read());
    EXPECT_EQ(saved.read_string("extruder", "control", ""), "pid");
    EXPECT_EQ(saved.read_string("extruder", "pid_Kp", ""), six_decimals(gains.kp));
    EXPECT_EQ(saved.read_string("extruder", "pid_Ki", ""), six_decimals(gains.ki));
    EXPECT_EQ(saved.read_string("extruder", "pid_Kd", ""), six_decimals(gains.kd));
    EXPECT_GT(gains.kp, 0.0);
    EXPECT_EQ(saved.read_string("extruder", "heater_pin", ""), "PA1") << "the rest of the section stays";
    EXPECT_EQ(nozzle->target(), 0.0) << "the heater is off afterwards";

    // The printer started again with the saved gains: M109 ends inside the
    // PID law's band, and the nozzle then holds its target within the heater
    // check's hysteresis for a minute.
    std::ifstream file(sim.root.path(ConfigFile::USER_CONFIG));
    std::stringstream saved_config;
    saved_config << file.rdbuf();
    calibrating.reset();
    SimulatedPrinter restarted;
    restarted.root.write_file("/user/mcu_sim.cfg", PID_MACHINE);
    restarted.start(saved_config.str());
    Heater* held = find_heaters(*restarted.printer)->heater_by_name("extruder");
    ASSERT_NE(held, nullptr);
    ASSERT_NE(dynamic_cast<ControlPID*>(held->control()), nullptr) << "the saved section selects the PID law";
    ASSERT_TRUE(wait_until([&] { return held->last_reading() > 0.0; }, 5.0));
    restarted.printer->gcode()->run_gcode_text("M109 S150");
    ASSERT_FALSE(restarted.printer->is_shutdown()) << restarted.printer->shutdown_reason();
    EXPECT_NEAR(held->get_temp(monotonic_seconds()).first, target, PID_BAND);
    double lowest = target, highest = target;
    const double until = monotonic_seconds() + 60.0;
    while (monotonic_seconds() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        restarted.printer->run_host_pass(monotonic_seconds());
        ASSERT_FALSE(restarted.printer->is_shutdown()) << restarted.printer->shutdown_reason();
        double temperature = held->get_temp(monotonic_seconds()).first;
        lowest = std::min(lowest, temperature);
        highest = std::max(highest, temperature);
    }
    EXPECT_GE(lowest, target - CHECK_HYSTERESIS);
    EXPECT_LE(highest, target + CHECK_HYSTERESIS);
    EXPECT_EQ(held->target(), target);
}
