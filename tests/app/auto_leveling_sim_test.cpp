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
#include "probing/auto_leveling.h"
#include "tests/support/axes_sim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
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

// A nozzle that heats to 210 °C and cools to 140 °C under the fan in seconds,
// a bed that reaches 50 °C in a few, and carriages near their switches.
const char* const THERMAL = "[extruder]\nmax_rise: 300\ntime_constant: 1.5\ndead_time: 0.1\nfan_cooling: 2\n"
                            "[heater_bed]\nmax_rise: 80\ntime_constant: 1.5\ndead_time: 0.1\n";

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
    int g28_runs = 0;

    void start_leveling(const std::string& config, const std::string& machine_file)
    {
        sim.root.write_file("/user/mcu_sim.cfg", machine_file);
        sim.configure(config, "", {"--positions", positions_path});
        sim.setup();
        printer = sim.printer.get();
        toolhead = static_cast<ToolHead*>(printer->modules.toolhead);
        ASSERT_NE(toolhead->kinematics(), nullptr);
        ASSERT_EQ(printer->modules.mcu->state_text(), "ready");
        ASSERT_NE(printer->modules.auto_leveling, nullptr);
        // Count the homing commands the sequence runs, passing them on.
        GCodeDispatch::Handler g28 = printer->modules.gcode->register_command_now("G28", nullptr);
        printer->modules.gcode->register_command_now("G28", [this, g28](GCodeCommand& command) {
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
    // up), noting every state and a sample of the simulated machine about
    // every 0.2 s and at each change of state.
    bool run_sequence(double timeout)
    {
        double next_sample = 0.0;
        bool left_idle = false;
        return run_until(
            [&] {
                std::string now = state();
                bool changed = states.empty() || states.back() != now;
                if (changed)
                    states.push_back(now);
                if (now != "IDLE")
                    left_idle = true;
                if (changed || monotonic_seconds() >= next_sample) {
                    samples.push_back(parse_status(operator_request("poke status"), now));
                    next_sample = monotonic_seconds() + 0.2;
                }
                return left_idle && now == "IDLE";
            },
            timeout);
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
        std::ifstream file(positions_path);
        for (std::string line; std::getline(file, line);) {
            std::vector<double> row(4);
            if (std::sscanf(line.c_str(), "%lf x=%lf y=%lf z=%lf", &row[0], &row[1], &row[2], &row[3]) == 4)
                rows.push_back(row);
        }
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
