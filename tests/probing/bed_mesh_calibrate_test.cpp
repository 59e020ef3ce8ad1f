// The mesh calibration over a scripted bed: the probe points of rectangular
// and round beds, the option messages and the algorithm check, faulty
// regions and their substitutes, the reference index, and BED_MESH_CALIBRATE
// turning the probed heights into an installed and saved mesh.
#include "probing/bed_mesh_calibrate.h"
#include "host/config_error.h"
#include "probing/mesh_profile_store.h"
#include "tests/probing/bed_mesh_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Points = std::vector<std::vector<double>>;

// The long runs of spaces are part of the message. The tests search for this text exactly,
// followed by the two counts, such as "3 7" and a line break.
const std::string BICUBIC_INVALID =
    "bed_mesh: invalid probe_count option when using bicubic                 interpolation.  Combination of 3 "
    "points on one axis with                 more than 6 on another is not permitted.                 "
    "Configured PrinterProbe Count:";
const std::string BICUBIC_FORCED =
    "bed_mesh: bicubic interpolation with a probe_count of                 less than 4 points detected.  "
    "Forcing lagrange                 interpolation. Configured PrinterProbe Count:";

// The calibration is fetched through bed_mesh on each use, so a test that calls build() again
// reaches the current one and holds no old reference.
struct BedMeshCalibrateTest : BedMeshFixture {
    BedMeshCalibrate& calibrate() { return bed_mesh->calibrate(); }
};

TEST_F(BedMeshCalibrateTest, PointsOfRectangularAndRoundBeds)
{
    // The points are listed in probing order, with every second row running right to left. Spacing
    // is the span over count - 1, so 200 / 4 = 50. For 100 / 3 it is cut to 33.33, which puts the
    // last point at 99.99. The round bed leaves out points beyond its radius: 50 beside and 100
    // below the centre is about 111.8 away, so its first row keeps one point.
    const struct {
        const char* name;
        const char* options;
        Points points;
    } cases[] = {
        {"serpentine 5 x 3",
         "probe_count: 5,3\nmesh_min: 10,10\nmesh_max: 210,110\n",
         {{10, 10}, {60, 10}, {110, 10}, {160, 10}, {210, 10},
          {210, 60}, {160, 60}, {110, 60}, {60, 60}, {10, 60},
          {10, 110}, {60, 110}, {110, 110}, {160, 110}, {210, 110}}},
        {"spacing cut to 0.01 mm",
         "probe_count: 4,2\nmesh_min: 0,0\nmesh_max: 100,50\n",
         {{0, 0}, {33.33, 0}, {66.66, 0}, {99.99, 0}, {99.99, 50}, {66.66, 50}, {33.33, 50}, {0, 50}}},
        {"round bed, radius 100.05 works as 100",
         "mesh_radius: 100.05\nround_probe_count: 5\nmesh_origin: 110,110\n",
         {{110, 10},
          {160, 60}, {110, 60}, {60, 60},
          {10, 110}, {60, 110}, {110, 110}, {160, 110}, {210, 110},
          {160, 160}, {110, 160}, {60, 160},
          {110, 210}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.options);
        // The sizes must match before the loop may index both lists.
        ASSERT_EQ(calibrate().points().size(), c.points.size());
        for (size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_NEAR(calibrate().points()[i][0], c.points[i][0], 1e-9) << i;
            EXPECT_NEAR(calibrate().points()[i][1], c.points[i][1], 1e-9) << i;
        }
        // The runner must hold the same number of points and apply the probe offsets, so that the
        // probe and not the nozzle ends up over them.
        EXPECT_EQ(calibrate().runner().points.size(), c.points.size());
        EXPECT_TRUE(calibrate().runner().use_offsets);
    }
}

TEST_F(BedMeshCalibrateTest, OptionMessagesAndTheAlgorithmCheck)
{
    const std::string box = "mesh_min: 10,10\nmesh_max: 110,110\n";
    // Each case gives the message, how often it is printed, and the algorithm and counts kept
    // afterwards. A single probe_count of 2 stands for both axes, so the minimum is reported
    // twice. For bicubic, 3,5 falls back to lagrange and 3,7 only draws a message, while 2,7 draws
    // that same message and still ends as lagrange.
    const struct {
        const char* name;
        std::string options;
        std::string message;
        int times;
        std::string algo;
        int x_count;
        int y_count;
        // Set where lagrange meets more than 6 points on an axis. The same 7,3 is accepted with
        // mesh_pps 0, because that selects direct.
        const char* error = nullptr;  // the configuration error that stops the start
    } cases[] = {
        {"probe_count 4 stands for both", "probe_count: 4\n" + box, "", 0, "lagrange", 4, 4},
        {"probe_count 2 is below the minimum but kept", "probe_count: 2\n" + box, "bed_mesh must have a minimum\n", 2,
         "lagrange", 2, 2},
        {"three numbers for a corner", "probe_count: 3\nmesh_min: 10,10,10\nmesh_max: 110,110\n",
         "bed_mesh: malformed value\n", 2, "lagrange", 3, 3},
        {"one number for a corner", "probe_count: 3\nmesh_min: 10\nmesh_max: 110,110\n", "bed_mesh: malformed value\n",
         2, "lagrange", 3, 3},
        {"mesh_pps 0 selects direct", "probe_count: 3\nmesh_pps: 0\n" + box, "", 0, "direct", 3, 3},
        {"mesh_pps 0,1 does not", "probe_count: 3\nmesh_pps: 0,1\n" + box, "", 0, "lagrange", 3, 3},
        {"lagrange beyond 6", "probe_count: 7,3\n" + box, "", 0, "", 0, 0,
         "error on bed_mesh: probe_count cannot exceed 6 when using lagrange interpolation"},
        {"lagrange beyond 6 on a round bed", "mesh_radius: 50\nround_probe_count: 7\n", "", 0, "", 0, 0,
         "error on bed_mesh: round_probe_count cannot exceed 6 when using lagrange interpolation"},
        {"lagrange beyond 6 as direct", "probe_count: 7,3\nmesh_pps: 0\n" + box, "", 0, "direct", 7, 3},
        {"bicubic 3,5 is forced to lagrange", "probe_count: 3,5\nalgorithm: bicubic\n" + box, BICUBIC_FORCED + "3 5\n",
         1, "lagrange", 3, 5},
        {"bicubic 3,7 stays bicubic", "probe_count: 3,7\nalgorithm: bicubic\n" + box, BICUBIC_INVALID + "3 7\n", 1,
         "bicubic", 3, 7},
        {"bicubic 2,7 cannot stay bicubic", "probe_count: 2,7\nalgorithm: bicubic\n" + box, BICUBIC_INVALID + "2 7\n",
         1, "lagrange", 2, 7},
        {"unknown algorithm", "probe_count: 3\nalgorithm: cubic\n" + box, "bed_mesh: Unknown algorithm\n", 1, "cubic", 3,
         3},
        {"min above max", "probe_count: 3\nmesh_min: 110,10\nmesh_max: 10,110\n", "bed_mesh: invalid min/max points\n",
         1, "lagrange", 3, 3},
        {"points too close", "probe_count: 3\nmesh_min: 10,10\nmesh_max: 11,110\n",
         "bed_mesh: min/max points too close together\n", 1, "lagrange", 3, 3},
        {"even round count", "mesh_radius: 50\nround_probe_count: 4\n",
         "bed_mesh: probe_count must be odd for round beds\n", 1, "lagrange", 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error != nullptr) {
            // The exception leaves build() before it ends its capture of the output. The handler
            // has to end it, because the test library allows one open capture at a time and the
            // next build would start another.
            try {
                build(c.options);
                // This records the failure without leaving the test, so the remaining cases still
                // run.
                ADD_FAILURE() << "the configuration was taken";
            } catch (const ConfigError& error) {
                testing::internal::GetCapturedStdout();  // the capture the failed build left open
                EXPECT_STREQ(error.what(), c.error);
                EXPECT_EQ(error.section(), "bed_mesh");
            }
            continue;
        }
        build(c.options);
        if (c.times == 0) {
            // With no message expected, the name must not appear in the output at all, which also
            // catches messages the case did not think of.
            EXPECT_EQ(built_output.find("bed_mesh"), std::string::npos) << built_output;
        } else {
            EXPECT_EQ(occurrences(built_output, c.message), c.times) << built_output;
        }
        EXPECT_EQ(calibrate().current_config().algo, c.algo);
        EXPECT_EQ(calibrate().current_config().x_count, c.x_count);
        EXPECT_EQ(calibrate().current_config().y_count, c.y_count);
    }
}

TEST_F(BedMeshCalibrateTest, FaultyRegionsGetSubstitutesAroundThem)
{
    // Points at X 0, 50, 100 and Y 0, 50, 100; row 1 runs right to left.
    const std::string grid = "probe_count: 3\nmesh_min: 0,0\nmesh_max: 100,100\n";
    // Region 1 covers the grid point (50, 0), index 1, and region 2 covers (50, 50), index 4.
    // Region 2 is given with its corners swapped, and they must come out in order.
    build(grid + "faulty_region_1_min: 40,-10\nfaulty_region_1_max: 60,10\n"
                 "faulty_region_2_min: 55,55\nfaulty_region_2_max: 45,45\n");
    ASSERT_EQ(calibrate().faulty_regions().size(), 2u);
    EXPECT_EQ(calibrate().faulty_regions()[1].min, (std::vector<double>{45, 45}));
    const auto& substitutes = calibrate().substitutes();
    ASSERT_EQ(substitutes.size(), 2u);
    // The candidates lie on the region's edges, straight left, right, above and below the point: X
    // 40 and 60, Y -10 and 10. The one at Y -10 is dropped.
    EXPECT_EQ(substitutes.at(1), (Points{{40, 0}, {50, 10}, {60, 0}})) << "(50, -10) lies off the bed";
    EXPECT_EQ(substitutes.at(4), (Points{{55, 50}, {50, 45}, {50, 55}, {45, 50}})) << "a reversed row";
    Points handed = calibrate().points_with_substitutes();
    // Two points leave the list and 3 + 4 substitutes take their places, giving 14. Later indices
    // shift: the first three substitutes fill 1 to 3, so (100, 0) moves from 2 to 4 and the second
    // group starts at 6.
    ASSERT_EQ(handed.size(), 9u - 2u + 7u);
    EXPECT_EQ(handed[1], (std::vector<double>{40, 0}));
    EXPECT_EQ(handed[4], (std::vector<double>{100, 0}));
    EXPECT_EQ(handed[6], (std::vector<double>{55, 50}));

    // Probing averages each point's substitutes; over a tilted plane that
    // is the plane at their mean position.
    machine.bed = [](double x, double y) { return 1.0 + 0.01 * x + 0.002 * y; };
    // Index 0 works as no reference here: the expected heights below are not measured from the
    // first point.
    std::string out = printed("BED_MESH_CALIBRATE RELATIVE_REFERENCE_INDEX=0");
    ASSERT_NE(bed_mesh->installed_mesh(), nullptr) << out;
    EXPECT_EQ(out.find("point mismatch"), std::string::npos) << out;
    const auto& table = bed_mesh->installed_mesh()->probed_table();
    // The scripted bed is read at the nozzle's position, which is 10 and 5 less than the probe's
    // in X and Y. The 0.5 comes from the probe's held Z offset.
    auto plane = [](double x, double y) { return 1.0 + 0.01 * (x - 10) + 0.002 * (y - 5) + 0.5; };
    // The mean of (40, 0), (50, 10) and (60, 0) is (50, 10/3), so the table entry for (50, 0)
    // holds the height there. The four substitutes around (50, 50) average back to (50, 50)
    // itself.
    EXPECT_NEAR(table[0][1], plane(50, 10.0 / 3), 1e-9);
    EXPECT_NEAR(table[1][1], plane(50, 50), 1e-9);
    EXPECT_NEAR(table[2][2], plane(100, 100), 1e-9);

    // Overlaps are reported; a point with no valid substitute is probed as it is.
    build(grid + "faulty_region_1_min: -10,-10\nfaulty_region_1_max: 110,110\n"
                 "faulty_region_2_min: 20,20\nfaulty_region_2_max: 30,30\n");
    EXPECT_EQ(occurrences(built_output, "bed_mesh: Existing faulty_region_ overlaps added faulty_region_\n"), 4);
    // Region 1 reaches from -10 to 110, so it covers all nine points and the candidates on its
    // edges lie off the 0 to 100 bed. Region 2 holds no grid point and adds none.
    EXPECT_EQ(occurrences(built_output, "bed_mesh: Unable to generate coordinates for faulty region at index: "), 9);
    EXPECT_TRUE(calibrate().substitutes().empty());
    EXPECT_EQ(calibrate().points_with_substitutes().size(), 9u);
    out = printed("BED_MESH_CALIBRATE");
    // Missing substitutes do not stop the calibration: the nine original points are probed and
    // give a mesh.
    EXPECT_NE(bed_mesh->installed_mesh(), nullptr) << out;
}

TEST_F(BedMeshCalibrateTest, CalibrateProbesInstallsAndSavesTheMesh)
{
    build("probe_count: 3\nmesh_min: 20,20\nmesh_max: 120,100\nhorizontal_move_z: 5\nspeed: 100\n"
          "relative_reference_index: 4\n");
    machine.bed = [](double x, double y) { return 1.0 + 0.01 * x - 0.003 * y; };
    std::string out = printed("BED_MESH_CALIBRATE");
    EXPECT_EQ(out.find("Generating new points"), std::string::npos) << "the configured points are reused";
    // The probe, not the nozzle, over each point.
    ASSERT_EQ(machine.probe_spots.size(), 9u);
    // The first point (20, 20) less the probe's offset of 10 and 5 is (10, 15). Index 3 starts the
    // second row, which runs right to left, so (120, 60) gives (110, 55).
    EXPECT_EQ(machine.probe_spots[0], (std::vector<double>{10, 15}));
    EXPECT_EQ(machine.probe_spots[3], (std::vector<double>{110, 55}));
    ASSERT_NE(bed_mesh->installed_mesh(), nullptr) << out;
    EXPECT_NE(out.find("Bed Mesh Leveling Complete\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Bed Mesh state has been saved to profile [ default ]"), std::string::npos) << out;
    const ZMesh& mesh = *bed_mesh->installed_mesh();
    EXPECT_EQ(mesh.config().min_x, 20.0);
    EXPECT_EQ(mesh.config().max_y, 100.0);
    // Relative to the middle point (index 4), X rising to the right in every row.
    const double xs[3] = {20, 70, 120}, ys[3] = {20, 60, 100};
    // Subtracting the height at the middle point (70, 60) cancels the bed's constant and the probe
    // offsets, so just the slope between the two places remains. A row left in its probing order
    // would fail here, since the second one was probed from X 120 down to 20.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mesh.probed_table()[r][c], 0.01 * (xs[c] - 70) - 0.003 * (ys[r] - 60), 1e-9) << r << c;
    // A new object reads the file back from disk, which proves that the profile was written and
    // not merely held in memory.
    ConfigFile saved(ConfigFile::USER_CONFIG);
    ASSERT_TRUE(saved.read());
    EXPECT_TRUE(saved.has_section("besh_profile_default"));
    EXPECT_EQ(bed_mesh->profiles().current_name(), "default");
    // A successful calibration sends exactly one code, 0. It is checked here because the later
    // calibrations in this test are not counted.
    EXPECT_EQ(codes, std::vector<unsigned>{0});

    // Without a reference the probe's held Z offset is the reference.
    out = printed("BED_MESH_CALIBRATE RELATIVE_REFERENCE_INDEX=-1");
    EXPECT_NE(out.find("Generating new points...\n"), std::string::npos) << out;
    EXPECT_NE(out.find("bed_mesh: generated points\n"), std::string::npos) << out;
    // The nozzle stands at (10, 15) for the first point, so the entry is 1.0 + 0.1 - 0.045 + 0.5 =
    // 1.555, with no other point subtracted.
    EXPECT_NEAR(bed_mesh->installed_mesh()->probed_table()[0][0], 1.0 + 0.01 * 10 - 0.003 * 15 + 0.5, 1e-9);
    // The -1 from the command is kept as 0, the value that means no reference.
    EXPECT_EQ(calibrate().relative_reference_index(), 0);

    // ALGORITHM regenerates the points and lists them.
    out = printed("BED_MESH_CALIBRATE ALGORITHM=bicubic");
    EXPECT_NE(out.find("Generating new points...\n"), std::string::npos) << out;
    // The bed has 3 points on each axis, fewer than the 4 bicubic needs, so the check that ran at
    // the start runs again for the command's option.
    EXPECT_NE(out.find(BICUBIC_FORCED), std::string::npos) << out;
}

TEST_F(BedMeshCalibrateTest, ReferenceIndexAndCountsThatNameNothing)
{
    // An index beyond the points falls back to none, when read and when given.
    build("probe_count: 3\nmesh_min: 20,20\nmesh_max: 120,100\nrelative_reference_index: 9\n");
    EXPECT_NE(built_output.find("relative_reference_index 9 is beyond the 9 probe points"), std::string::npos)
        << built_output;
    EXPECT_EQ(calibrate().relative_reference_index(), 0);
    std::string out = printed("BED_MESH_CALIBRATE RELATIVE_REFERENCE_INDEX=12");
    EXPECT_NE(out.find("relative_reference_index 12 is beyond"), std::string::npos) << out;
    // The unusable index costs only the reference, not the calibration.
    ASSERT_NE(bed_mesh->installed_mesh(), nullptr);

    // A count below 2: no points, and calibrating fails without a mesh.
    build("probe_count: 1,3\nmesh_min: 20,20\nmesh_max: 120,100\n");
    EXPECT_NE(built_output.find("no points generated"), std::string::npos) << built_output;
    EXPECT_TRUE(calibrate().points().empty());
    // The log and the spots are emptied first, so what is found afterwards belongs to this one
    // command: a logged failure and not a single probed spot.
    log.clear();
    machine.probe_spots.clear();
    out = printed("BED_MESH_CALIBRATE");
    EXPECT_EQ(bed_mesh->installed_mesh(), nullptr);
    EXPECT_TRUE(machine.probe_spots.empty());
    EXPECT_FALSE(log.messages("gcode").empty());
}

TEST_F(BedMeshCalibrateTest, ProbedTablesThatDoNotFitTheGrid)
{
    build("probe_count: 3\nmesh_min: 0,0\nmesh_max: 100,100\n");
    const std::vector<double> offsets{0, 0, 0};
    // The positions go straight to finish_probing, so a table that real probing would not give can
    // be tested. They follow the probing order, with the middle row right to left. "two rows" has
    // Y 0 and 50 but lacks 100, and "a short row" has two points at Y 50 where three are needed.
    const struct {
        const char* name;
        Points positions;
        const char* message;
        bool unwritable = false;  // the printer configuration cannot be written
    } cases[] = {
        {"no results", {}, "bed_mesh: no probe results"},
        {"two rows", {{0, 0, 1}, {50, 0, 1}, {100, 0, 1}, {100, 50, 1}, {50, 50, 1}, {0, 50, 1}},
         "bed_mesh: Invalid y-axis table length\nProbed table length: 2 Probed Table:\nprobed_matrix\n"},
        {"a short row", {{0, 0, 1}, {50, 0, 1}, {100, 0, 1}, {100, 50, 1}, {0, 50, 1}, {0, 100, 1}, {50, 100, 1},
                         {100, 100, 1}},
         "bed_mesh: invalid x-axis table length\nProbed table length: 3 Probed Table:\nprobed_matrix"},
        {"a mesh whose profile cannot be written",
         {{0, 0, 1}, {50, 0, 1}, {100, 0, 1}, {100, 50, 1}, {50, 50, 1}, {0, 50, 1}, {0, 100, 1}, {50, 100, 1},
          {100, 100, 1}},
         "profile [ default ] not saved", true},
    };
    // The printer configuration lies under the fixture's own root folder, so putting a folder in
    // its place touches nothing outside the test.
    const std::string user_config = root.host_path() + ConfigFile::USER_CONFIG;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unwritable) {
            // A folder in the file's place: the new file cannot be renamed over it.
            std::filesystem::remove(user_config);
            // The folder stays there after the case, so this case has to be the last one.
            std::filesystem::create_directory(user_config);
        }
        // The capture is ended before the output is checked, so that the text can be shown when a
        // check fails.
        testing::internal::CaptureStdout();
        EXPECT_EQ(calibrate().finish_probing(offsets, c.positions), "error") << "the run fails";
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        EXPECT_EQ(out.find("has been saved"), std::string::npos) << out;
        // The last case brings a complete grid and fails only at saving, so the absence of a mesh
        // is checked just for the tables that do not fit.
        if (!c.unwritable) {
            EXPECT_EQ(bed_mesh->installed_mesh(), nullptr);
        }
    }
}

TEST_F(BedMeshCalibrateTest, RoundBedRowsArePadded)
{
    // With a radius of 100 and 5 points across, the spacing is 50 and the rows hold 1, 3, 5, 3 and
    // 1 points. The mesh needs 5 in each, so the short rows are filled up with copies of their end
    // points.
    build("mesh_radius: 100\nround_probe_count: 5\nmesh_pps: 0\n");
    machine.bed = [](double x, double y) { return 2.0 + 0.001 * x + 0.002 * y; };
    std::string out = printed("BED_MESH_CALIBRATE");
    ASSERT_NE(bed_mesh->installed_mesh(), nullptr) << out;
    const auto& table = bed_mesh->installed_mesh()->probed_table();
    ASSERT_EQ(table.size(), 5u);
    // No origin is given and the bed is centred on 0,0. As before, the probe offset is taken off
    // and the held Z offset of 0.5 is added.
    auto at = [](double x, double y) { return 2.0 + 0.001 * (x - 10) + 0.002 * (y - 5) + 0.5; };
    // A row of 1 gets 2 copies each side; a row of 3 one copy each side.
    EXPECT_EQ(table[0], std::vector<double>(5, table[0][2]));
    EXPECT_NEAR(table[0][2], at(0, -100), 1e-9);
    // Row 1 was probed at X -50, 0 and 50. Its entries 0 and 1 both hold the height at -50,
    // although entry 0 stands for X -100.
    EXPECT_NEAR(table[1][0], at(-50, -50), 1e-9);
    EXPECT_EQ(table[1][0], table[1][1]);
    EXPECT_EQ(table[1][4], table[1][3]);
    // The middle row has its 5 points already and must not be padded, so its last entry is the
    // height measured at X 100.
    EXPECT_NEAR(table[2][4], at(100, 0), 1e-9);
}

}  // namespace
