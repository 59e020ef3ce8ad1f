// The levelling modules of the printer program, built through the dormant
// table (--dormant-modules), against the firmware simulator: Z tilt levels
// a gantry whose two Z ends stand at different heights, bed-tilt
// calibration finds the simulated bed's tilt and compensates it once beside
// a bed mesh of the same bed, the screws-tilt turns match the simulated screw
// heights, and a print file with loop lines runs them once.
#include "tests/app/print_machine_fixture.h"
#include "tests/support/steps_answer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The simulator's file of these runs: carriages near their switches and
// nozzle and bed that heat as in the development machine; each test adds
// its bed and gantry. The Z probe closes 0.5 mm over the bed.
const char* const MACHINE_BASE = "[stepper_x]\nstart_position: 20\n[stepper_y]\nstart_position: 15\n"
                                 "[probe]\ntrigger_height: 0.5\n[bed_mesh_probe]\ntrigger_height: 1.2\n";
// The printer's probe says so in its own terms: it holds its "z_offset"
// negated as the Z at which it closes over a level bed, so the option is -0.5.
const char* const PROBE_SECTION = "[probe]\npin: ^PE3\nz_offset: 0.5\n";
const char* const PROBE_CLOSING_HALF_A_MM_UP = "[probe]\npin: ^PE3\nz_offset: -0.5\n";
const char* const MACHINE_FILE = "/user/levelling_sim.cfg";

// A second Z stepper on pins of its own: the gantry's other end.
const char* const SECOND_Z = "\n[stepper_z1]\nstep_pin: PD12\ndir_pin: PD13\nenable_pin: !PD14\n"
                             "rotation_distance: 8\nmicrosteps: 16\nfull_steps_per_rotation: 200\n";

struct LevellingProcessTest : PrintMachineFixture<::testing::Test> {
    void start(const std::string& sections, const std::string& machine)
    {
        printer_options = {"--dormant-modules"};
        printer_config_replacements = {{PROBE_SECTION, PROBE_CLOSING_HALF_A_MM_UP}};
        root.write_file(MACHINE_FILE, std::string(MACHINE_BASE) + machine);
        start_machine(sections, {"--machine", MACHINE_FILE});
    }
    static std::string status() { return operator_request("status"); }
    // Runs a line and expects it to end with "ok"; returns its answer's lines.
    std::vector<std::string> ok(const std::string& line, double seconds = 120)
    {
        std::vector<std::string> answer = run(line, seconds);
        EXPECT_FALSE(answer.empty()) << line;
        if (!answer.empty()) {
            EXPECT_EQ(answer.back(), "ok") << line << "\n" << joined(answer);
        }
        return answer;
    }
    static std::string joined(const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    }
    // The tool head's position as the host last published it, once it
    // stands at X, Y.
    bool head_at(double x, double y, std::vector<double>* position)
    {
        return wait_until(
            [&] {
                const std::string text = status();
                const size_t at = text.find("toolhead.position=");
                if (at == std::string::npos)
                    return false;
                std::vector<double> values(4, 0.0);
                if (std::sscanf(text.c_str() + at, "toolhead.position=%lf,%lf,%lf,%lf", &values[0], &values[1],
                                &values[2], &values[3]) != 4)
                    return false;
                *position = values;
                return std::fabs(values[0] - x) < 1e-6 && std::fabs(values[1] - y) < 1e-6;
            },
            30.0, 50);
    }
};

TEST_F(LevellingProcessTest, ZTiltAdjustLevelsTheGantryWithinTolerance)
{
    // The gantry's ends at X -10 and 230; the second starts 0.3 mm higher.
    // The bed rises 0.0005 mm per mm of X and not along Y, so a level pass
    // reads within the tolerance.
    start(std::string(SECOND_Z) + "\n[z_tilt]\nz_positions: -10,110 | 230,110\npoints: 30,110 | 190,110\n"
                                  "horizontal_move_z: 5\nspeed: 100\nretries: 5\nretry_tolerance: 0.01\n",
          "[stepper_z]\nstart_position: 4\ngantry_x: -10\n[stepper_z1]\nstart_position: 4.3\ngantry_x: 230\n"
          "[bed]\nz: 0.05\nx_slope: 0.0005\n");
    double first = 0.0, second = 0.0;
    ASSERT_EQ(std::sscanf(operator_request("poke gantry").c_str(), "%lf %lf", &first, &second), 2);
    EXPECT_NEAR(second - first, 0.3, 1e-6);
    ok("G28");
    ok("Z_TILT_ADJUST", 300);
    ok("M400");
    ASSERT_EQ(std::sscanf(operator_request("poke gantry").c_str(), "%lf %lf", &first, &second), 2);
    // Level with the bed: the ends differ as the bed does over their 240 mm,
    // to within the tolerance over the 160 mm between the points and a step.
    EXPECT_NEAR(second - first, 0.0005 * 240, 0.01 * 240 / 160 + 0.0025);
}

TEST_F(LevellingProcessTest, ZTiltAdjustFailsWhenItCannotLevel)
{
    // The bed also tilts along Y, which two ends on one line cannot follow.
    start(std::string(SECOND_Z) + "\n[z_tilt]\nz_positions: -10,110 | 230,110\n"
                                  "points: 30,30 | 190,30 | 110,190\nhorizontal_move_z: 5\nspeed: 100\n"
                                  "retries: 2\nretry_tolerance: 0.01\n",
          "[stepper_z]\nstart_position: 4\ngantry_x: -10\n[stepper_z1]\nstart_position: 4.3\ngantry_x: 230\n"
          "[bed]\nz: 0.05\ny_slope: 0.001\n");
    ok("G28");
    std::vector<std::string> answer = run("Z_TILT_ADJUST", 300);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer.back(), "error");
    EXPECT_NE(joined(answer).find("Probed points range"), std::string::npos) << joined(answer);
    // Every Z stepper follows the tool head again: a Z move lifts both ends.
    double first = 0.0, second = 0.0;
    ok("M400");
    ASSERT_EQ(std::sscanf(operator_request("poke gantry").c_str(), "%lf %lf", &first, &second), 2);
    ok("G91");
    ok("G1 Z2 F600");
    ok("M400");
    double first_after = 0.0, second_after = 0.0;
    ASSERT_EQ(std::sscanf(operator_request("poke gantry").c_str(), "%lf %lf", &first_after, &second_after), 2);
    EXPECT_NEAR(first_after - first, 2.0, 0.003);
    EXPECT_NEAR(second_after - second, 2.0, 0.003);
}

TEST_F(LevellingProcessTest, BedTiltCalibrateFindsTheTiltAndCompensatesItOnceBesideAMesh)
{
    start("\n[bed_tilt]\npoints: 30,30 | 190,30 | 190,190 | 30,190\nhorizontal_move_z: 5\nspeed: 100\n",
          "[stepper_z]\nstart_position: 4\n[bed]\nz: 0.05\nx_slope: 0.0005\ny_slope: -0.0003\n");
    ok("G28");
    // A mesh of the same bed holds the same tilt.
    ok("BED_MESH_CALIBRATE", 300);
    std::vector<std::string> answer = ok("BED_TILT_CALIBRATE", 300);
    double x_adjust = 0.0, y_adjust = 0.0, z_adjust = 0.0;
    bool found = false;
    for (const std::string& line : answer)
        found = found || std::sscanf(line.c_str(), "x_adjust: %lfy_adjust: %lfz_adjust: %lf", &x_adjust, &y_adjust,
                                     &z_adjust) == 3;
    ASSERT_TRUE(found) << joined(answer) << root.read_file("/mnt/UDISK/log");
    // The probe reads to a step of 0.0025 mm over 160 mm between points.
    EXPECT_NEAR(x_adjust, 0.0005, 3e-5);
    EXPECT_NEAR(y_adjust, -0.0003, 3e-5);
    // The bed's own height at X 0 Y 0, with the probe's closing height taken off.
    EXPECT_NEAR(z_adjust, 0.05, 0.01);

    // Between two corners the bed rises 0.032 mm: the tool head rises by
    // that much, once, whether the mesh is there or not (the bed tilt,
    // built after it, took its place in the move chain).
    const double rise = 0.0005 * 160 - 0.0003 * 160;
    ok("G90");
    for (bool cleared : {false, true}) {
        SCOPED_TRACE(cleared ? "after BED_MESH_CLEAR" : "with the mesh");
        if (cleared)
            ok("BED_MESH_CLEAR");
        std::vector<double> low, high;
        ok("G1 X30 Y30 Z2 F3000");
        ok("M400");
        ASSERT_TRUE(head_at(30, 30, &low));
        ok("G1 X190 Y190 Z2");
        ok("M400");
        ASSERT_TRUE(head_at(190, 190, &high));
        EXPECT_NEAR(high[2] - low[2], rise, 0.003);
    }
}

TEST_F(LevellingProcessTest, ScrewsTiltCalculateTurnsMatchTheScrewHeights)
{
    start("\n[screws_tilt_adjust]\nscrew1: 30,30\nscrew1_name: front left\nscrew2: 190,30\nscrew3: 190,190\n"
          "screw4: 30,190\nhorizontal_move_z: 5\nspeed: 100\nscrew_thread: CW-M3\n",
          "[stepper_z]\nstart_position: 4\n[bed]\nz: 0.05\n"
          "screw1: 30,30,0\nscrew2: 190,30,0.35\nscrew3: 190,190,-0.14\nscrew4: 30,190,0.07\n");
    ok("G28");
    std::vector<std::string> answer = ok("SCREWS_TILT_CALCULATE", 300);
    struct Case {
        const char* name;
        const char* sign;
        double turns;  // (height of screw 1 - height) / 0.5 mm a turn
    };
    const std::vector<Case> cases = {
        {"screw 2 ", "CCW", 0.70},
        {"screw 3 ", "CW", 0.28},
        {"screw 4 ", "CCW", 0.14},
    };
    bool base = false;
    for (const std::string& line : answer)
        base = base || (line.rfind("front left :", 0) == 0 && line.find(": base") != std::string::npos);
    EXPECT_TRUE(base) << joined(answer);
    for (const Case& c : cases) {
        bool seen = false;
        for (const std::string& line : answer) {
            if (line.rfind(c.name, 0) != 0)
                continue;
            seen = true;
            char sign[8] = {0};
            double turns = 0.0;
            const size_t at = line.find("adjust ");
            ASSERT_NE(at, std::string::npos) << line;
            ASSERT_EQ(std::sscanf(line.c_str() + at, "adjust %7s %lf turns", sign, &turns), 2) << line;
            EXPECT_STREQ(sign, c.sign) << line;
            EXPECT_NEAR(turns, c.turns, 0.015) << line;
        }
        EXPECT_TRUE(seen) << c.name << "\n" << joined(answer);
    }
}

TEST_F(LevellingProcessTest, APrintFileWithLoopLinesRunsThemOnce)
{
    start("\n[sdcard_loop]\n", "[stepper_z]\nstart_position: 4\n");
    root.write_file("/mnt/UDISK/loop.gcode", "G28\nG90\nG1 Z5 F600\nG1 X30 Y30 F3000\n"
                                             "SDCARD_LOOP_BEGIN COUNT=3\nG91\nG1 X10\nG90\nSDCARD_LOOP_END\n"
                                             "SDCARD_LOOP_DESIST\nM400\n");
    ASSERT_EQ(operator_request("files print /mnt/UDISK/loop.gcode"), "ok");
    ASSERT_TRUE(wait_until([] { return status().find("print.state=3 ") != std::string::npos; }, 180.0, 50))
        << status();
    ok("M400");
    EXPECT_NEAR(parse_steps_answer(operator_request("poke steps stepper_x")).second, 40.0, 0.01);
    EXPECT_EQ(root.read_file("/mnt/UDISK/log").find("SDCARD_LOOP"), std::string::npos)
        << "a loop line was refused";
}

} // namespace
