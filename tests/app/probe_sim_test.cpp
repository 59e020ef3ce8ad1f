// The Z probe and manual probing against the firmware simulator, the whole
// host built in this process and driven through the operator channel: the
// probe switch closes over the simulated tilted bed with its bump, so PROBE
// measures the surface's true differences; scripted deviations, a probe that
// never triggers and one pressed before the move fail or retry as the probe
// module says; PROBE_CALIBRATE saves offsets that a restarted printer reads;
// manual probes and a manual run of the probe-point runner move the machine
// to the heights and points asked for.
#include "host/command_queues.h"
#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "mcu/modules.h"
#include "motion/kinematics.h"
#include "motion/modules.h"
#include "motion/printer_rail.h"
#include "probing/manual_probe_helper.h"
#include "probing/modules.h"
#include "probing/printer_probe.h"
#include "probing/printer_probing_machine.h"
#include "probing/probe_listeners.h"
#include "probing/probe_points_helper.h"
#include "tests/support/axes_sim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const PROBE_CONFIG = "[probe]\npin: ^PE3\nx_offset: 20\ny_offset: 10\nz_offset: 0.5\nspeed: 5\n"
                                 "final_speed: 5\nlift_speed: 10\nsample_retract_dist: 0.5\nsamples: 1\n"
                                 "samples_tolerance: 0.05\nsamples_tolerance_retries: 1\n";
// The carriages start over the bed, the nozzle 3 mm up; the probe closes
// 0.5 mm over a tilted bed with a bump.
const char* const PROBE_MACHINE = "[stepper_x]\nstart_position: 60\n[stepper_y]\nstart_position: 40\n"
                            "[stepper_z]\nstart_position: 3\n[probe]\ntrigger_height: 0.5\n"
                            "[bed]\nz: 0.1\nx_slope: 0.002\ny_slope: -0.001\nbump_x: 80\nbump_y: 50\n"
                            "bump_radius: 15\nbump_height: 0.3\n";

// The height of the simulator's bed above: the plane plus a raised-cosine bump.
double bumped_bed_height(double x, double y)
{
    double height = 0.1 + 0.002 * x - 0.001 * y;
    double distance = std::hypot(x - 80.0, y - 50.0);
    if (distance < 15.0)
        height += 0.3 * 0.5 * (1.0 + std::cos(M_PI * distance / 15.0));
    return height;
}

std::string probe_config()
{
    return factory_config_with({}) + "\n" + PROBE_CONFIG;
}

struct ProbeSimTest : AxesSimFixture {
    std::vector<unsigned> codes;

    ~ProbeSimTest() override { probe_clear_listeners(); }

    void start_probe_printer(const std::string& config)
    {
        start(config, PROBE_MACHINE);
        if (HasFatalFailure())
            return;
        probe_clear_listeners();
        probe_register_listener([this](unsigned code) { codes.push_back(code); });
        toolhead->set_position({60, 40, 3, 0}, {0, 1, 2});
    }
    // The messages of a tag logged while the lines ran.
    std::vector<std::string> run_logged(const std::vector<std::string>& lines, const std::string& tag)
    {
        sim.log.clear();
        gcode(lines);
        return sim.log.messages(tag);
    }
    static int count(const std::vector<std::string>& messages, const std::string& text)
    {
        return static_cast<int>(std::count(messages.begin(), messages.end(), text));
    }
    static double result_of(const std::vector<std::string>& messages)
    {
        for (const std::string& message : messages)
            if (message.rfind("Info:Probe Result is ", 0) == 0)
                return std::stod(message.substr(21));
        ADD_FAILURE() << "no probe result";
        return 0.0;
    }
    double z_step() { return motor(2).step_distance(); }
    double machine_axis(const char* stepper) { return machine(stepper).second; }
};

TEST_F(ProbeSimTest, ProbeMeasuresTheSimulatedBedAndFailsOrRetriesAsScripted)
{
    start_probe_printer(probe_config());

    // PROBE at three spots: the bump's top, beside it, and away from it.
    const double spots[3][2] = {{60, 40}, {30, 40}, {60, 70}};
    double results[3];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        char move[64];
        std::snprintf(move, sizeof move, "G1 X%.0f Y%.0f F3000", spots[i][0], spots[i][1]);
        std::vector<std::string> logged = run_logged({"G1 Z3 F600", move, "PROBE"}, "probe");
        results[i] = result_of(logged);
        double truth = bumped_bed_height(spots[i][0] + 20, spots[i][1] + 10) + 0.5;
        EXPECT_LE(std::fabs(results[i] - truth), z_step() + 1e-9);
        EXPECT_LE(std::fabs(machine_axis("stepper_z") - truth), z_step() + 1e-9);
    }
    for (int i = 1; i < 3; ++i) {
        double truth = bumped_bed_height(spots[i][0] + 20, spots[i][1] + 10) - bumped_bed_height(80, 50);
        // Each result stands on the step grid: within one step, both ends counted.
        EXPECT_LE(std::fabs(results[i] - results[0] - truth), z_step() + 1e-9) << i;
    }
    EXPECT_EQ(codes, (std::vector<unsigned>{2, 2, 2}));
    const double here = results[2];

    // One bad pair: the Warn line once, then a true result.
    ASSERT_EQ(operator_request("poke probe-deviations 0,0.3"), "ok");
    std::vector<std::string> logged = run_logged({"G1 Z3 F600", "PROBE SAMPLES=2"}, "probe");
    EXPECT_EQ(count(logged, "Warn:PrinterProbe samples exceed tolerance. Retrying...\n"), 1);
    EXPECT_NEAR(result_of(logged), here, z_step() + 1e-9);

    // Two bad pairs use the one retry up: the error is logged, the listeners
    // hear 3, and the command itself does not fail.
    ASSERT_EQ(operator_request("poke probe-deviations 0,0.3,0,0.3"), "ok");
    codes.clear();
    sim.log.clear();
    gcode({"G1 Z3 F600", "PROBE SAMPLES=2"});
    logged = sim.log.messages("probe");
    EXPECT_EQ(count(logged, "Warn:PrinterProbe samples exceed tolerance. Retrying...\n"), 1);
    EXPECT_EQ(count(logged, "Error:Probe error:Probe samples exceed samples_tolerance\n"), 1);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
        return line.rfind("Error:PrinterProbe samples exceed samples_tolerance MAX:", 0) == 0;
    }));
    EXPECT_EQ(codes, std::vector<unsigned>{3});
    EXPECT_EQ(count(sim.log.messages("gcode"), "Error:error\n"), 0);

    // A probe that never triggers fails the same way.
    ASSERT_EQ(operator_request("poke release-switch probe"), "ok");
    codes.clear();
    logged = run_logged({"G1 Z1.2 F600", "PROBE SAMPLES_TOLERANCE_RETRIES=0"}, "probe");
    EXPECT_EQ(count(logged, "Error:Probe error:Probe samples exceed samples_tolerance\n"), 1);
    EXPECT_EQ(codes, std::vector<unsigned>{3});
    EXPECT_EQ(count(sim.log.messages("gcode"), "Error:error\n"), 0);
    ASSERT_EQ(operator_request("poke release-switch probe off"), "ok");

    // A probe pressed before the move says so and is no failure.
    ASSERT_EQ(operator_request("poke press-switch probe"), "ok");
    codes.clear();
    testing::internal::CaptureStdout();
    gcode({"G1 Z3 F600", "PROBE"});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Probe triggered prior to movement"), std::string::npos) << out;
    EXPECT_EQ(codes, std::vector<unsigned>{2});
    ASSERT_EQ(operator_request("poke press-switch probe off"), "ok");

    // PROBE_ACCURACY over scripted deviations prints their statistics.
    ASSERT_EQ(operator_request("poke probe-deviations 0.1,0.2,0.3"), "ok");
    testing::internal::CaptureStdout();
    gcode({"G1 Z3 F600", "PROBE_ACCURACY SAMPLES=4"});
    out = testing::internal::GetCapturedStdout();
    double maximum = 0, minimum = 0, range = 0, average = 0, median = 0, deviation = 0;
    size_t at = out.find("probe accuracy results:");
    ASSERT_NE(at, std::string::npos) << out;
    ASSERT_EQ(std::sscanf(out.c_str() + at,
                          "probe accuracy results: maximum %lf, minimum %lf, range %lf, average %lf, median %lf, "
                          "standard deviation %lf",
                          &maximum, &minimum, &range, &average, &median, &deviation),
              6)
        << out;
    // One deviation per probing move, in order (the retracts arm nothing):
    // 0.1, 0.2, 0.3, then the true bed. Each sample stands on the step grid,
    // so within a step of its truth, and the range within a step at each end.
    const double step = z_step() + 1e-9;
    EXPECT_NEAR(maximum, here + 0.3, step);
    EXPECT_NEAR(minimum, here, step);
    EXPECT_NEAR(range, 0.3, 2 * step);
    EXPECT_NEAR(average, here + 0.15, step);
    EXPECT_NEAR(median, here + 0.15, step);
    EXPECT_NEAR(deviation, std::sqrt(0.05 / 4), step);
    EXPECT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();

    // PROBE_CALIBRATE saves the offsets it derives; a restarted printer reads them.
    gcode({"G1 Z3 F600", "PROBE_CALIBRATE"});
    PrinterProbe* probe = find_probe(*printer);
    ASSERT_NE(probe, nullptr);
    EXPECT_NEAR(probe->calibrate_z, here, z_step() + 1e-9);
    const double offset = -0.5 - probe->calibrate_z - 0.2;
    EXPECT_NEAR(probe->z_offset, offset, 1e-9);
    std::string saved = sim.root.read_file(ConfigFile::USER_CONFIG);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%f", -offset);
    ConfigFile file(ConfigFile::USER_CONFIG);
    ASSERT_TRUE(file.read());
    EXPECT_EQ(file.read_string("probe", "z_offset", ""), expected);
    std::snprintf(expected, sizeof expected, "%f", offset);
    EXPECT_EQ(file.read_string("stepper_z", "position_endstop", ""), expected);

    operator_channel_stop();
    sim.printer->emit_event("close");
    sim.printer.reset();
    sim.mcu.reset();
    start(saved, PROBE_MACHINE);
    ASSERT_NE(find_probe(*printer), nullptr);
    EXPECT_NEAR(find_probe(*printer)->z_offset, offset, 1e-6);
    EXPECT_NEAR(toolhead->kinematics()->rails[2]->position_endstop, offset, 1e-6);
}

TEST_F(ProbeSimTest, ManualProbesAndAManualRunOfTheRunnerMoveTheMachine)
{
    start_probe_printer(factory_config_with({}));
    // TESTZ steps by distance, then by bisection between the heights tried.
    gcode({"MANUAL_PROBE SPEED=10"});
    const struct {
        const char* line;
        double height;
    } steps[] = {{"TESTZ Z=-1", 2.0}, {"TESTZ Z=--", 1.8}, {"TESTZ Z=+", 1.9}, {"TESTZ Z=-", 1.85}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        gcode({step.line});
        EXPECT_NEAR(machine_axis("stepper_z"), step.height, z_step());
    }
    gcode({"ACCEPT"});
    EXPECT_FALSE(ManualProbeHelper::running());

    // After ABORT the manual probe's commands are gone.
    gcode({"MANUAL_PROBE", "ABORT"});
    sim.log.clear();
    gcode({"TESTZ Z=-"});
    EXPECT_EQ(count(sim.log.messages("gcode"), "Info:unknown command: TESTZ\n"), 1);
    EXPECT_NEAR(machine_axis("stepper_z"), 1.85, z_step());

    // Z_ENDSTOP_CALIBRATE changes the configuration in memory only.
    gcode({"Z_ENDSTOP_CALIBRATE", "TESTZ Z=-0.5", "ACCEPT"});
    EXPECT_NEAR(printer->configfile()->read_float("stepper_z", "position_endstop", 9.0), -1.35, 1e-6);
    ConfigFile on_disk(ConfigFile::USER_CONFIG);
    ASSERT_TRUE(on_disk.read());
    EXPECT_EQ(on_disk.read_float("stepper_z", "position_endstop", 9.0), 0.0);

    // A manual run of the runner over three points.
    std::vector<std::vector<double>> passed;
    ProbePointsHelper runner(
        *printer, probing_machine_of(*printer), "probe_points_test",
        [&](const std::vector<double>&, const std::vector<std::vector<double>>& results) {
            passed = results;
            return std::string("done");
        },
        {{50, 50}, {70, 50}, {70, 70}});
    printer->gcode()->register_command_now("TEST_PROBE_POINTS",
                                                 [&](GCodeCommand& command) { runner.run(command); });
    gcode({"TEST_PROBE_POINTS METHOD=manual"});
    const double points[3][2] = {{50, 50}, {70, 50}, {70, 70}};
    for (const auto& point : points) {
        SCOPED_TRACE(point[0] + point[1]);
        ASSERT_TRUE(ManualProbeHelper::running());
        EXPECT_NEAR(machine_axis("stepper_x"), point[0], 0.02);
        EXPECT_NEAR(machine_axis("stepper_y"), point[1], 0.02);
        EXPECT_NEAR(machine_axis("stepper_z"), 5.0, z_step());
        gcode({"TESTZ Z=-3", "ACCEPT"});
    }
    EXPECT_FALSE(ManualProbeHelper::running());
    ASSERT_EQ(passed.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(passed[i][0], points[i][0], 1e-6);
        EXPECT_NEAR(passed[i][2], 2.0, z_step());
    }
    EXPECT_NEAR(machine_axis("stepper_z"), 5.0, z_step()) << "lifted after the last point";
    EXPECT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
}

}  // namespace
