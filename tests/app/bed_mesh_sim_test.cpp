// The bed mesh against the firmware simulator, the whole host built in this
// process and driven through the operator channel: BED_MESH_CALIBRATE over
// the simulated tilted bed puts the probe over each point and builds a mesh
// that follows the surface, saved and back after a restart; with a mesh of
// that bed a line at first-layer height keeps the nozzle at one height above
// the surface; a saved profile that cannot make a mesh leaves the printer
// starting and homing without one.
#include "host/config_file.h"
#include "mcu/modules.h"
#include "motion/modules.h"
#include "probing/bed_mesh.h"
#include "probing/modules.h"
#include "probing/z_mesh.h"
#include "tests/support/axes_sim_fixture.h"
#include "tests/support/sim_positions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Probe points X 40, 80, 120 and Y 40, 70, 100; the reference is the middle one.
// The probing moves are kept short (the probe closes 0.2 to 0.4 mm below
// horizontal_move_z) so that a loaded machine lets them finish in time.
const char* const MESH_CONFIG = "[bed_mesh_probe]\npin: ^PE3\nx_offset: 20\ny_offset: 10\nspeed: 5\n"
                                "final_speed: 5\nlift_speed: 20\nsamples: 1\nsample_retract_dist: 0.3\n"
                                "samples_tolerance_retries: 5\n\n"
                                "[bed_mesh]\nprobe_count: 3\nmesh_min: 40,40\nmesh_max: 120,100\n"
                                "horizontal_move_z: 1\nspeed: 100\nrelative_reference_index: 4\n"
                                "split_delta_z: 0.025\nmove_check_distance: 5\n";
// The carriages start over the bed, the nozzle 1 mm up; the probe closes
// 0.5 mm over a bed tilted along both axes.
const char* const BED_MESH_MACHINE = "[stepper_x]\nstart_position: 60\n[stepper_y]\nstart_position: 40\n"
                            "[stepper_z]\nstart_position: 1\n[bed_mesh_probe]\ntrigger_height: 0.5\n"
                            "[bed]\nz: 0.1\nx_slope: 0.002\ny_slope: -0.001\n";
// Near the switches, for homing after a restart.
const char* const NEAR_SWITCHES = "[stepper_x]\nstart_position: 5\n[stepper_y]\nstart_position: 5\n"
                                  "[stepper_z]\nstart_position: 1\n[bed_mesh_probe]\ntrigger_height: 0.5\n"
                                  "[bed]\nz: 0.1\nx_slope: 0.002\ny_slope: -0.001\n";

double plane_bed_height(double x, double y)
{
    return 0.1 + 0.002 * x - 0.001 * y;
}

struct BedMeshSimTest : AxesSimFixture {
    std::string positions_file;

    // As AxesSimFixture::start, with the simulator writing the carriage positions.
    void start_recording(const std::string& config, const std::string& machine_file)
    {
        positions_file = sim.root.host_path() + "/positions.txt";
        start(config, machine_file, {"--positions", positions_file});
    }
    void restart(const std::string& config, const std::string& machine_file)
    {
        operator_channel_stop();
        sim.printer->emit_event("close");
        sim.printer.reset();
        sim.mcu.reset();
        start(config, machine_file);
    }
    // What the lines printed on standard output.
    std::string printed(const std::vector<std::string>& lines, double timeout = 60.0)
    {
        testing::internal::CaptureStdout();
        gcode(lines, timeout);
        return testing::internal::GetCapturedStdout();
    }
    double z_step() { return motor(2).step_distance(); }
    // The carriage positions (x, y, z) the simulator recorded so far.
    std::vector<std::vector<double>> recorded_positions()
    {
        std::vector<std::vector<double>> samples;
        for (const SimPosition& p : read_sim_positions(positions_file))
            samples.push_back({p.x, p.y, p.z});
        return samples;
    }
    // The profile "default" of the simulated bed at the probe points,
    // relative to the middle one, as a calibration would save it.
    static std::string tilted_bed_profile()
    {
        const double xs[3] = {40, 80, 120}, ys[3] = {40, 70, 100};
        std::string points;
        char value[32];
        for (double y : ys)
            for (double x : xs) {
                std::snprintf(value, sizeof value, "%f", plane_bed_height(x, y) - plane_bed_height(80, 70));
                points += (points.empty() ? "" : ", ") + std::string(value);
            }
        return "[besh_profile_default]\nversion: 1\npoints: " + points +
               "\nmesh_max: 120, 100\nmesh_min: 40, 40\nalgo: lagrange\nmax_x: 120\nmin_x: 40\nmax_y: 100\n"
               "min_y: 40\nmesh_x_pps: 2\nmesh_y_pps: 2\nx_count: 3\ny_count: 3\n";
    }
};

TEST_F(BedMeshSimTest, CalibrateOverTheTiltedBedSaveAndRestart)
{
    start(factory_config_with({}) + "\n" + MESH_CONFIG, BED_MESH_MACHINE);
    toolhead->set_position({60, 40, 1, 0}, {0, 1, 2});

    std::string out = printed({"BED_MESH_CALIBRATE"});
    EXPECT_NE(out.find("Bed Mesh Leveling Complete\n"), std::string::npos) << out;
    EXPECT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();
    BedMesh* bed_mesh = find_bed_mesh(*printer);
    ASSERT_NE(bed_mesh, nullptr);
    ASSERT_NE(bed_mesh->installed_mesh(), nullptr) << out;
    // The probe was over each point: the heights are the surface's at the
    // points themselves (not at the nozzle, 20 and 10 mm away), relative to
    // the middle point.
    const ZMesh& mesh = *bed_mesh->installed_mesh();
    const double xs[3] = {40, 80, 120}, ys[3] = {40, 70, 100};
    ASSERT_EQ(mesh.probed_table().size(), 3u);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mesh.probed_table()[r][c], plane_bed_height(xs[c], ys[r]) - plane_bed_height(80, 70),
                        z_step() + 1e-6)
                << r << "," << c;
    EXPECT_NEAR(mesh.config().min_x, 40.0, 1e-6);
    EXPECT_NEAR(mesh.config().max_y, 100.0, 1e-6);
    // The profile is in the device root's printer configuration, and a
    // restarted printer prints the same mesh.
    const std::string saved = sim.root.read_file(ConfigFile::USER_CONFIG);
    EXPECT_NE(saved.find("[besh_profile_default]"), std::string::npos) << saved;
    const std::string report = printed({"BED_MESH_OUTPUT"});
    EXPECT_NE(report.find("Mesh Leveling Probed Z positions:\n"), std::string::npos) << report;
    restart(saved, BED_MESH_MACHINE);
    ASSERT_NE(find_bed_mesh(*printer), nullptr);
    ASSERT_NE(find_bed_mesh(*printer)->installed_mesh(), nullptr);
    EXPECT_EQ(printed({"BED_MESH_OUTPUT"}), report);
}

TEST_F(BedMeshSimTest, ALineFollowsTheBedAndABadProfileLeavesNoMesh)
{
    start_recording(factory_config_with({}) + "\n" + MESH_CONFIG + "\n" + tilted_bed_profile(), BED_MESH_MACHINE);
    toolhead->set_position({60, 40, 1, 0}, {0, 1, 2});
    ASSERT_NE(find_bed_mesh(*printer)->installed_mesh(), nullptr);

    // A line across the bed at first-layer height: the nozzle stays at one
    // height over the surface beneath it, to within split_delta_z and a step.
    const size_t before = recorded_positions().size();
    gcode({"G90", "G1 X45 Y70 F6000", "G1 Z0.3 F600", "G1 X115 F3000", "G1 Z1 F600"});
    // The simulator writes its samples as its own clock reaches them, which
    // a held-up simulator does after the host's wait: the line is whole
    // once the nozzle has risen at its end.
    std::vector<std::vector<double>> samples;
    ASSERT_TRUE(run_until(
        [&] {
            samples = recorded_positions();
            return samples.size() > before && samples.back()[0] > 114.99 && samples.back()[2] > 0.9;
        },
        30.0))
        << (samples.empty() ? std::string("no samples") : ::testing::PrintToString(samples.back()));
    std::vector<double> clearances;
    double lowest = 1.0, highest = 0.0;
    for (size_t i = before; i < samples.size(); ++i) {
        const std::vector<double>& p = samples[i];
        if (std::fabs(p[1] - 70.0) < 0.01 && p[0] > 46.0 && p[0] < 114.0 && p[2] < 0.6) {
            clearances.push_back(p[2] - plane_bed_height(p[0], p[1]));
            lowest = std::min(lowest, p[2]);
            highest = std::max(highest, p[2]);
        }
    }
    const double rise = highest - lowest;
    ASSERT_GT(clearances.size(), 20u) << "samples along the line";
    const double expected = 0.3 - plane_bed_height(80, 70);
    for (double clearance : clearances)
        EXPECT_NEAR(clearance, expected, 0.025 + z_step() + 1e-6);
    auto [low, high] = std::minmax_element(clearances.begin(), clearances.end());
    EXPECT_LE(*high - *low, 0.025 + z_step() + 1e-6);
    // The nozzle itself rose along the line, as the bed does (0.002 per mm).
    EXPECT_GT(rise, 0.1);
    EXPECT_EQ(sim.mcu->output().find("shutdown"), std::string::npos) << sim.mcu->output();

    // A profile cut short by hand: a message, no mesh, and the printer starts and homes.
    ConfigFile edited(ConfigFile::USER_CONFIG);
    ASSERT_TRUE(edited.parse_text(sim.root.read_file(ConfigFile::USER_CONFIG)));
    std::string points = edited.read_string("besh_profile_default", "points", "");
    edited.set("besh_profile_default", "points", points.substr(0, points.rfind(',')));
    testing::internal::CaptureStdout();
    restart(edited.render(), NEAR_SWITCHES);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("bed_mesh: profile [ default ] not loaded: points holds 8 values for 3 x 3"),
              std::string::npos)
        << out;
    ASSERT_NE(find_bed_mesh(*printer), nullptr);
    EXPECT_EQ(find_bed_mesh(*printer)->installed_mesh(), nullptr);
    gcode({"G28"});
    EXPECT_EQ(toolhead->get_status(0.0).at("homed_axes"), "x,y,z,");
}

}  // namespace
