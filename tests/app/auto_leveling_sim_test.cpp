// The automatic levelling sequence against the firmware simulator, the whole
// host built in this process and "G29" sent through the operator channel as
// the screen's levelling page sends it. On the factory machine the run heats
// the bed and the nozzle, homes, primes, wipes and cools the nozzle, calibrates
// the probe and probes a new mesh, all visible in the simulator, and ends in
// IDLE after BED_MESH; with the Z switch dead it ends in ERROR with the heaters
// off. On a CoreXY machine, whose homing sends no listener codes, it gives up
// at its time limit with the heaters off instead of homing over and over.
#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "mcu/modules.h"
#include "motion/modules.h"
#include "probing/auto_leveling.h"
#include "probing/bed_mesh.h"
#include "probing/modules.h"
#include "probing/printer_probe.h"
#include "tests/support/axes_sim_fixture.h"
#include "tests/support/sim_positions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const HEATERS = R"(
[heater_bed]
heater_pin: PA3
sensor_pin: PA4
sensor_type: EPCOS 100K B57560G104F
control: watermark
min_temp: 0
max_temp: 130
smooth_time: 0.1

[fan]
pin: PA5
)";

// Short moves near the switches: the priming spot, the wipe and the target
// spot lie a few millimetres from where the carriages start.
const char* const LEVELING = R"(
[auto_leveling]
bed_mesh_temp: 50
extruder_temp: 210
move_speed: 50
extrude_x: 20
extrude_y: 15
extrude_z: 4
extrude_length: 2
extrude_speed: 10
extruder_pullback_length: 1
extruder_pullback_speed: 20
extruder_cool_down_temp: 140
target_spot_x: 20
target_spot_y: 20
lifting_after_completion: 3
extruder_wipe_z: 0.4
)";

// A nozzle that heats to 210 °C in about six seconds with the part fan
// blowing on it (the sequence turns the fan on while it heats) and cools to
// 140 °C under the fan in about two; however late the heater is switched
// off, it settles below its max_temp (245 °C with the fan, 278 °C without).
// A bed that reaches 50 °C in about one second.
const char* const THERMAL = "[extruder]\nmax_rise: 253\ntime_constant: 4\ndead_time: 0.1\nfan_cooling: 0.15\n"
                            "[heater_bed]\nmax_rise: 80\ntime_constant: 3\ndead_time: 0.1\n";
// The nozzle switched on and off around its target (a PID law tuned for the
// real nozzle does not suit a body this fast), its readings smoothed over
// less than a report period so that the heater check's jump limit holds.
// A body this fast swings far below the target in the second or so the
// host needs to switch the heater on again: the heater check allows for it
// as far as its limits go, and the nozzle extrudes from 120 °C.
const std::pair<std::string, std::string> FAST_NOZZLE_READINGS = {
    "control: pid\npid_Kp: 22.2\npid_Ki: 1.08\npid_Kd: 114\nmin_temp: 0\nmax_temp: 285",
    "control: watermark\nmax_delta: 2\nmin_temp: 0\nmax_temp: 285\nsmooth_time: 0.1\nmin_extrude_temp: 120\n"
    "\n[verify_heater extruder]\nhysteresis: 20\nmax_error: 300\n"};

// Both probes and the mesh over a small square near the start; safe Z
// homing a few millimetres from the switches.
const char* const PROBES = R"(
[probe]
pin: ^PE3
z_offset: 0.5
speed: 5
lift_speed: 20
samples: 1
sample_retract_dist: 0.3

[bed_mesh_probe]
pin: ^PE4
speed: 5
lift_speed: 20
samples: 1
sample_retract_dist: 0.3
samples_tolerance_retries: 5

[bed_mesh]
probe_count: 3
mesh_min: 15,15
mesh_max: 35,35
horizontal_move_z: 1
speed: 100

[safe_z_home]
home_x_position: 10
home_y_position: 10
speed: 100
)";

// Carriages near their switches, the probe closing 0.5 mm and the bed-mesh
// probe 1.2 mm over a tilted bed.
const char* const AUTO_LEVELING_MACHINE = "[stepper_x]\nstart_position: 5\n[stepper_y]\nstart_position: 5\n"
                            "[stepper_z]\nstart_position: 3\n[probe]\ntrigger_height: 0.5\n"
                            "[bed_mesh_probe]\ntrigger_height: 1.2\n"
                            "[bed]\nz: 0.1\nx_slope: 0.002\ny_slope: -0.001\n";

// Short Z travel, so that a homing with a dead switch gives up in a second or two.
std::vector<std::pair<std::string, std::string>> short_z()
{
    return {{"max_z_velocity: 10", "max_z_velocity: 20"},
            {"position_max: 250\nhoming_speed: 10", "position_max: 20\nhoming_speed: 20"}};
}

struct Sample {
    std::string state;
    double nozzle = 0, nozzle_duty = 0, bed = 0, bed_duty = 0, fan = 0, x = 0, y = 0, z = 0;
};

// "name=value" fields of the simulator's status line; heaters as "°C/duty".
Sample parse_status(const std::string& status, const std::string& state)
{
    Sample sample;
    sample.state = state;
    auto field = [&](const std::string& name, double* value, double* duty) {
        size_t at = status.find(name + "=");
        if (at == std::string::npos)
            return;
        at += name.size() + 1;
        *value = std::atof(status.c_str() + at);
        size_t slash = status.find('/', at);
        size_t space = status.find(' ', at);
        if (duty != nullptr && slash != std::string::npos && slash < space)
            *duty = std::atof(status.c_str() + slash + 1);
    };
    field("extruder", &sample.nozzle, &sample.nozzle_duty);
    field("heater_bed", &sample.bed, &sample.bed_duty);
    field("fan", &sample.fan, nullptr);
    field(" x", &sample.x, nullptr);
    field(" y", &sample.y, nullptr);
    field(" z", &sample.z, nullptr);
    return sample;
}

struct AutoLevelingSimTest : AxesSimFixture {
    std::string positions_path = sim.root.path("/positions.txt");
    std::vector<std::string> states;  // the current state names seen, in order
    std::vector<Sample> samples;
    std::mutex samples_mutex;
    int g28_runs = 0;

    void start_leveling(const std::string& config, const std::string& machine_file)
    {
        sim.root.write_file("/user/mcu_sim.cfg", machine_file);
        sim.configure(config, "", {"--positions", positions_path});
        sim.setup();
        printer = sim.printer.get();
        toolhead = find_toolhead(*printer);
        ASSERT_NE(toolhead->kinematics(), nullptr);
        ASSERT_EQ(find_mcu(*printer)->state_text(), "ready");
        ASSERT_NE(find_auto_leveling(*printer), nullptr);
        // Count the homing commands the sequence runs, passing them on.
        GCodeDispatch::Handler g28 = printer->gcode()->register_command_now("G28", nullptr);
        printer->gcode()->register_command_now("G28", [this, g28](GCodeCommand& command) {
            ++g28_runs;
            g28(command);
        });
        register_ui_callbacks();
        ASSERT_TRUE(operator_channel_start());
    }

    std::string state() const
    {
        const char* name = auto_leveling_get_state_name();
        return name != nullptr ? name : "(null)";
    }
    std::string previous() const
    {
        const char* name = auto_leveling_get_prev_state_name();
        return name != nullptr ? name : "(null)";
    }

    // Runs the host loop until the sequence is back in IDLE (or the time is
    // up), noting every state the loop sees. Meanwhile a thread standing in
    // for the screen reads the state name and samples the simulated machine
    // about every 50 ms (the host thread stays inside a heating or homing
    // command for seconds).
    bool run_sequence(double timeout)
    {
        std::atomic<bool> watching{true};
        std::thread watcher([&] {
            while (watching.load()) {
                std::string now = state();
                Sample sample = parse_status(operator_request("poke status"), now);
                {
                    std::lock_guard<std::mutex> lock(samples_mutex);
                    samples.push_back(sample);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        bool left_idle = false;
        bool done = run_until(
            [&] {
                std::string now = state();
                if (states.empty() || states.back() != now)
                    states.push_back(now);
                if (now != "IDLE")
                    left_idle = true;
                return left_idle && now == "IDLE";
            },
            timeout);
        watching = false;
        watcher.join();
        return done;
    }

    std::vector<Sample> samples_in(const std::string& wanted) const
    {
        std::vector<Sample> found;
        for (const Sample& sample : samples)
            if (sample.state == wanted)
                found.push_back(sample);
        return found;
    }

    // The carriage positions the simulator recorded, (seconds, x, y, z).
    std::vector<std::vector<double>> recorded_positions()
    {
        std::vector<std::vector<double>> rows;
        for (const SimPosition& p : read_sim_positions(positions_path))
            rows.push_back({p.seconds, p.x, p.y, p.z});
        return rows;
    }

    // Both heaters switched off on the machine (within a generous wait).
    bool heaters_off_in_simulator()
    {
        return run_until(
            [&] {
                Sample now = parse_status(operator_request("poke status"), state());
                return now.nozzle_duty == 0.0 && now.bed_duty == 0.0;
            },
            10.0);
    }
};

}  // namespace

TEST_F(AutoLevelingSimTest, G29RunsTheWholeLevellingAndADeadZSwitchEndsInErrorWithTheHeatersOff)
{
    std::vector<std::pair<std::string, std::string>> changes = short_z();
    changes.push_back(FAST_NOZZLE_READINGS);
    changes.push_back({"[gcode_arcs]", std::string(HEATERS) + PROBES + LEVELING + "\n[gcode_arcs]"});
    start_leveling(factory_config_with(changes), std::string(AUTO_LEVELING_MACHINE) + THERMAL);
    const long long extruder_before = machine("extruder").first;

    ASSERT_EQ(operator_request("gcode G29"), "ok");
    ASSERT_TRUE(run_sequence(120.0)) << "stuck in " << state();
    EXPECT_EQ(states,
              (std::vector<std::string>{"IDLE", "RUN_HEAT", "RUN_CLEAN", "PROBE_CALIBRA", "BED_MESH", "IDLE"}));
    EXPECT_EQ(previous(), "BED_MESH");
    EXPECT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();

    // What the simulated machine went through: the bed and the nozzle hot
    // while heating, the nozzle cooled under the part fan before probing.
    auto highest = [](const std::vector<Sample>& in, double Sample::*field) {
        double best = -1e9;
        for (const Sample& sample : in)
            best = std::max(best, sample.*field);
        return best;
    };
    auto lowest = [](const std::vector<Sample>& in, double Sample::*field) {
        double best = 1e9;
        for (const Sample& sample : in)
            best = std::min(best, sample.*field);
        return best;
    };
    std::vector<Sample> heating = samples_in("RUN_HEAT");
    std::vector<Sample> cleaning = samples_in("RUN_CLEAN");
    ASSERT_FALSE(heating.empty());
    ASSERT_FALSE(cleaning.empty());
    EXPECT_GE(std::max(highest(heating, &Sample::nozzle), cleaning.front().nozzle), 205.0);
    EXPECT_GE(highest(heating, &Sample::bed), 49.0);
    EXPECT_LE(lowest(cleaning, &Sample::nozzle), 141.0);
    EXPECT_EQ(highest(cleaning, &Sample::fan), 1.0);
    std::vector<Sample> probing = samples_in("PROBE_CALIBRA");
    for (const Sample& sample : samples_in("BED_MESH"))
        probing.push_back(sample);
    for (const Sample& sample : probing)
        EXPECT_LE(sample.nozzle, 141.0) << "probing with a hot nozzle";

    // Homing at the switches, the priming (2 mm out, 1 mm back) and the
    // three wipe strokes at the wipe height beside the target spot.
    std::vector<std::vector<double>> positions = recorded_positions();
    ASSERT_FALSE(positions.empty());
    double min_x = 1e9, min_y = 1e9, min_z = 1e9;
    for (const auto& row : positions) {
        min_x = std::min(min_x, row[1]);
        min_y = std::min(min_y, row[2]);
        min_z = std::min(min_z, row[3]);
    }
    EXPECT_LE(min_x, 0.1);
    EXPECT_LE(min_y, 0.1);
    EXPECT_LE(min_z, 0.1);
    const double e_step = 32.0 / (200 * 16);
    EXPECT_NEAR(static_cast<double>(machine("extruder").first - extruder_before) * e_step, 1.0, 2 * e_step);
    int reversals = 0;
    int direction = 0;
    double last_x = 0;
    bool have_last = false;
    for (const auto& row : positions) {
        if (std::fabs(row[3] - 0.4) > 0.01 || std::fabs(row[2] - 20.0) > 0.01 || row[1] < 43.0 || row[1] > 47.0) {
            continue;
        }
        if (have_last && std::fabs(row[1] - last_x) > 1e-4) {
            int now = row[1] > last_x ? 1 : -1;
            if (direction != 0 && now != direction)
                ++reversals;
            direction = now;
        }
        last_x = row[1];
        have_last = true;
    }
    // Left, right, left three times: the direction turns six times.
    EXPECT_EQ(reversals, 6);

    // A new mesh installed and saved, the probe offset with it.
    BedMesh* bed_mesh = find_bed_mesh(*printer);
    ASSERT_NE(bed_mesh, nullptr);
    EXPECT_NE(bed_mesh->installed_mesh(), nullptr);
    ConfigFile saved(ConfigFile::USER_CONFIG);
    ASSERT_TRUE(saved.read());
    EXPECT_TRUE(saved.has_section("besh_profile_default"));
    ASSERT_NE(find_probe(*printer), nullptr);
    EXPECT_NEAR(find_probe(*printer)->z_offset, -saved.read_float("probe", "z_offset", 99.0), 1e-6);
    EXPECT_NEAR(toolhead->kinematics()->rails[2]->position_endstop,
                saved.read_float("stepper_z", "position_endstop", 99.0), 1e-6);

    // The Z switch dies: the homing fails, the sequence ends in ERROR and
    // the heaters go off.
    ASSERT_EQ(operator_request("poke release-switch stepper_z"), "ok");
    states.clear();
    samples.clear();
    sim.log.clear();
    ASSERT_EQ(operator_request("gcode G29"), "ok");
    ASSERT_TRUE(run_sequence(120.0)) << "stuck in " << state();
    EXPECT_EQ(states, (std::vector<std::string>{"IDLE", "RUN_HEAT", "IDLE"}));
    EXPECT_EQ(previous(), "ERROR");
    EXPECT_EQ(state(), "IDLE");
    EXPECT_TRUE(heaters_off_in_simulator());
    EXPECT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
}

TEST_F(AutoLevelingSimTest, OnACoreXYMachineG29HomesOnceAndGivesUpAtItsTimeLimitWithTheHeatersOff)
{
    start_leveling(factory_config_with({{"kinematics: cartesian", "kinematics: corexy"}, FAST_NOZZLE_READINGS,
                                        {"[gcode_arcs]", std::string(HEATERS) + LEVELING +
                                                             "state_timeout: 12\n\n[gcode_arcs]"}}),
                   std::string("[stepper_x]\nstart_position: 6\n[stepper_y]\nstart_position: 5\n"
                               "[stepper_z]\nstart_position: 3\n") +
                       THERMAL);
    sim.log.clear();
    ASSERT_EQ(operator_request("gcode G29"), "ok");
    ASSERT_TRUE(run_sequence(90.0)) << "stuck in " << state();
    EXPECT_EQ(states, (std::vector<std::string>{"IDLE", "RUN_HEAT", "IDLE"}));
    EXPECT_EQ(previous(), "ERROR");
    std::string heating;
    for (const Sample& sample : samples)
        heating += " " + std::to_string(static_cast<int>(sample.nozzle)) + "/" + std::to_string(sample.nozzle_duty).substr(0, 4);
    EXPECT_EQ(g28_runs, 1) << "homed over and over; nozzle °C/duty seen:" << heating;
    std::vector<std::string> reasons = sim.log.messages("auto_leveling");
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0].rfind("Error:RUN_HEAT: gave up after ", 0), 0u) << reasons[0];
    EXPECT_TRUE(heaters_off_in_simulator());
    EXPECT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
}
