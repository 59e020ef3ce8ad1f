// The bed-mesh module: installing a mesh with the fade-target rules, its
// commands, and profiles saved to and loaded from the printer
// configuration, including saved profiles that cannot make a mesh.
#include "probing/bed_mesh_calibrate.h"
#include "probing/mesh_profile_store.h"
#include "tests/probing/bed_mesh_fixture.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

namespace {

using Table = ZMesh::Table;

// Every test calls build() first, which configures the printer and constructs the module, and only
// then installs meshes or runs commands. A mesh gets in by one of three routes: a hand-made one
// through install_mesh, a saved profile read while the module is constructed, or
// BED_MESH_CALIBRATE. Results are judged from captured standard output as well as from the
// module's state, so message wording counts as behaviour here. Loops may rebuild freely, because
// the fixture keeps the earlier objects alive for the printer's event handlers.
const std::string GRID = "probe_count: 3\nmesh_min: 0,0\nmesh_max: 100,100\n";
// The long runs of spaces belong to the expected text and must stay. The 9.00 is fade_end 10 minus
// fade_start 1, so the constant fits only cases with those two options.
const std::string FADE_RANGE_START = "bed_mesh:  Mesh extends outside of the fade range,                 please see "
                                     "the fade_start and fade_end options in                 example-extras.cfg. "
                                     "fade distance: 9.00 mesh min: ";

struct BedMeshTest : BedMeshFixture {
    // Captures what install_mesh alone prints. GoogleTest allows one stdout capture at a time, so
    // the mesh must be finished before this starts; make_mesh captures and releases on its own
    // while the argument is evaluated.
    std::string install(const std::shared_ptr<ZMesh>& mesh)
    {
        testing::internal::CaptureStdout();
        bed_mesh->install_mesh(mesh);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(BedMeshTest, InstallingAMeshSetsTheFadeTarget)
{
    // The average case works out as (0.1 + 0.3 + 0.2 + 0.2) / 4 = 0.2. In the tall case the
    // heights span 10 mm against a fade distance of 9, and the target is then 0 and not the
    // average of 2.5, although fade_target is 0 in both.
    const struct {
        const char* name;
        const char* options;
        Table heights;
        // Compared exactly. DBL_MIN is the smallest positive normal double, so it can be told
        // apart from a real target of 0.
        double target;
        // An empty text demands that nothing at all is printed; any other text needs only to occur
        // somewhere in the output.
        const char* message;
        bool note;
    } cases[] = {
        {"no fade_target, 0 inside the range", "fade_start: 1\nfade_end: 10\n", {{-0.2, 0.3}, {0.1, 0.0}}, DBL_MIN, "",
         true},
        {"no fade_target, 0 outside the range", "fade_start: 1\nfade_end: 10\n", {{0.1, 0.3}, {0.2, 0.2}}, 0.0,
         "bed_mesh: ERROR, fade_target lies outside of mesh z range min: 0.1000, max: 0.3000, fade_target: 0.0000\n",
         true},
        {"fade_target 0 is the average", "fade_start: 1\nfade_end: 10\nfade_target: 0\n", {{0.1, 0.3}, {0.2, 0.2}},
         0.2, "", true},
        {"fade_target inside the range", "fade_start: 1\nfade_end: 10\nfade_target: 0.15\n",
         {{0.1, 0.3}, {0.2, 0.2}}, 0.15, "", true},
        {"mesh taller than the fade distance", "fade_start: 1\nfade_end: 10\nfade_target: 0\n",
         {{0.0, 10.0}, {0.0, 0.0}}, 0.0, "mesh max: 10.0000\n", true},
        {"fading off by default", "", {{0.1, 0.3}, {0.2, 0.2}}, 0.0, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new module for each case keeps the target and the note of the previous case from
        // carrying over.
        build(GRID + c.options);
        std::string out = install(make_mesh(c.heights, 0, 100, 0, 100));
        EXPECT_EQ(bed_mesh->fade_target(), c.target);
        EXPECT_EQ(bed_mesh->fade_complete_note(), c.note);
        if (std::string(c.message).empty()) {
            EXPECT_EQ(out, "");
        } else {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        }
        // The table checks only the end of this message, so its beginning is matched here, at
        // position 0 of the output.
        if (std::string(c.name) == "mesh taller than the fade distance") {
            EXPECT_EQ(out.find(FADE_RANGE_START), 0u) << out;
        }
        // A mesh that draws a range error or the fade warning is installed all the same.
        EXPECT_NE(bed_mesh->installed_mesh(), nullptr);
    }
    // fade_end 0 (the default) turns fading off: start and end at the disable value.
    EXPECT_EQ(bed_mesh->fade_start(), BedMesh::FADE_DISABLE);
    // Both of these checks read the module left behind by the loop, so the case without fade
    // options has to stay last in the table.
    EXPECT_EQ(bed_mesh->fade_end(), BedMesh::FADE_DISABLE);
}

TEST_F(BedMeshTest, CommandsReportClearAndOffset)
{
    // This height comes back below as the search height of the report.
    build(GRID + "horizontal_move_z: 5\n");
    EXPECT_EQ(printed("BED_MESH_OUTPUT"), "Bed has not been probed \n");
    EXPECT_EQ(printed("BED_MESH_OFFSET X=3"), "No mesh loaded to offset\n");
    // Listing the generated points needs no mesh, only the configured grid and the probe.
    std::string listing = printed("BED_MESH_OUTPUT PGP=1");
    EXPECT_EQ(listing.find("bed_mesh: generated points\nIndex |  Tool Adjusted  |   Probe\n"), 0u) << listing;
    // The tool position is the probe point less the probe's offsets from the PROBE text: 0 - 10 =
    // -10 and 0 - 5 = -5.
    EXPECT_NE(listing.find("  0   | (-10.0, -5.0)  | (0.0, 0.0)\n"), std::string::npos) << listing;

    // The test keeps its own pointer to the mesh it installs, so changes made by the commands can
    // be read back from it.
    auto mesh = make_mesh({{0.1, 0.2}, {0.3, 0.4}}, 0, 100, 0, 100);
    install(mesh);
    std::string out = printed("BED_MESH_OUTPUT");
    EXPECT_EQ(out, mesh->probed_report() + mesh->mesh_report(5.0));
    EXPECT_NE(out.find("Search Height: 5.000000\n"), std::string::npos);
    // Y is left out and its offset stays 0.
    printed("BED_MESH_OFFSET X=7");
    EXPECT_EQ(mesh->offsets(), (std::vector<double>{7.0, 0.0}));
    // The map's text is not compared; printed() just runs the command and swallows the output.
    printed("BED_MESH_MAP");
    printed("BED_MESH_CLEAR");
    EXPECT_EQ(bed_mesh->installed_mesh(), nullptr);
    EXPECT_EQ(bed_mesh->fade_target(), 0.0);
}

// Follows a mesh through the whole circle: saved to the file, read back by a separate reader, then
// loaded by a newly made module and compared with the mesh that was saved.
TEST_F(BedMeshTest, ProfilesSaveAndLoadBack)
{
    build(GRID);
    // Nothing to save without a mesh: a message, the file untouched.
    const std::string before = root.read_file(ConfigFile::USER_CONFIG);
    testing::internal::CaptureStdout();
    bed_mesh->profiles().save("default");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unable to save to profile [ default ], the bed has not been probed\n");
    EXPECT_EQ(root.read_file(ConfigFile::USER_CONFIG), before);

    // The second grid has unequal sides, so swapped row and column counts could not go unnoticed.
    // Both cases save under the same name, which makes the second save an overwrite of an existing
    // profile.
    const struct {
        const char* name;
        Table probed;
        const char* algo;
        int pps;
        // Null means that the stored text of the points is not compared.
        const char* points;
    } cases[] = {
        {"3 x 3", {{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {0.7, 0.8, 0.9}}, "lagrange", 2,
         "0.100000, 0.200000, 0.300000, 0.400000, 0.500000, 0.600000, 0.700000, 0.800000, 0.900000"},
        {"3 rows of 5", {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}}, "direct", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mesh = make_mesh(c.probed, 10, 200, 20, 120, c.algo, c.pps);
        install(mesh);
        testing::internal::CaptureStdout();
        bed_mesh->profiles().save("default");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "Bed Mesh state has been saved to profile [ default ]\nfor the current session. The "
                       "SAVE_CONFIG command will\nupdate the printer config file and restart the printer.\n");
        // A separate object reads the file again, so the checks see what reached the disk and not
        // what the module's configuration holds in memory.
        ConfigFile saved(ConfigFile::USER_CONFIG);
        ASSERT_TRUE(saved.read());
        // The vectors are compared in order, so this fixes the sequence of the options too, and
        // after the second save it shows that none was added twice.
        EXPECT_EQ(saved.get_option_names("besh_profile_default"),
                  (std::vector<std::string>{"version", "points", "mesh_max", "mesh_min", "algo", "max_x", "min_x",
                                            "max_y", "min_y", "mesh_x_pps", "mesh_y_pps", "x_count", "y_count"}));
        if (c.points != nullptr) {
            EXPECT_EQ(saved.read_string("besh_profile_default", "points", ""), c.points);
        }
        EXPECT_EQ(saved.read_string("besh_profile_default", "min_x", ""), "10.000000");
        EXPECT_EQ(saved.read_string("besh_profile_default", "mesh_max", ""), "200.000000, 120.000000");

        // A restarted module loads it back from the file.
        ASSERT_TRUE(config->read());
        // The configuration must be read again before this call, because the module takes its
        // profiles from memory. ready() is not called afterwards, so the mesh has to be in place
        // when construction ends.
        make_module();
        BedMesh& restarted = *bed_mesh;
        ASSERT_NE(restarted.installed_mesh(), nullptr) << built_output;
        // The file holds six decimals, so the loaded heights can equal only the rounded ones of
        // the saved mesh.
        EXPECT_EQ(restarted.installed_mesh()->probed_table(), mesh->probed_table_rounded());
        EXPECT_EQ(restarted.installed_mesh()->mesh_table_rounded(), mesh->mesh_table_rounded());
        EXPECT_EQ(restarted.profiles().current_name(), "default");
        // An unknown name, and the empty name, change nothing.
        auto installed = restarted.installed_mesh();
        // load() returns true for an unknown name as well, so its result does not tell whether a
        // mesh was loaded.
        EXPECT_TRUE(restarted.profiles().load("other"));
        EXPECT_TRUE(restarted.profiles().load(""));
        // Compares pointers: the very same mesh object must still be installed, not an equal copy.
        EXPECT_EQ(restarted.installed_mesh(), installed);
        EXPECT_EQ(restarted.profiles().current_name(), "default");
    }
}

TEST_F(BedMeshTest, ASavedProfileThatCannotMakeAMeshIsLeftOut)
{
    // A profile that loads. Each case below changes one entry of it, so a refusal can be traced to
    // that entry.
    const std::string good = "[besh_profile_default]\nversion: 1\npoints: 0.1, 0.2, 0.3, 0.4\n"
                             "mesh_max: 100, 100\nmesh_min: 0, 0\nalgo: lagrange\nmax_x: 100\nmin_x: 0\n"
                             "max_y: 100\nmin_y: 0\nmesh_x_pps: 2\nmesh_y_pps: 2\nx_count: 2\ny_count: 2\n";
    build(GRID, std::string(PROBE) + good);
    ASSERT_NE(bed_mesh->installed_mesh(), nullptr) << built_output;
    // Two probed columns with two interpolated points between them make 4.
    EXPECT_EQ(bed_mesh->installed_mesh()->column_count(), 4);

    // Some entries break two rules at once, which fixes the order of the checks: with x_count 7
    // the 4 points are too few for 7 x 2, yet the lagrange limit is what must be reported. The
    // huge pps still fits a 32-bit int, but about 2000000002 columns by 4 rows do not.
    const struct {
        const char* name;
        std::string from;
        std::string to;
        // Has to follow directly after the "not loaded: " prefix; the message may go on behind it.
        const char* reason;
    } cases[] = {
        {"too few points", "points: 0.1, 0.2, 0.3, 0.4", "points: 0.1, 0.2, 0.3", "points holds 3 values for 2 x 2"},
        {"a count of 1", "x_count: 2", "x_count: 1", "x_count and y_count must be at least 2"},
        {"lagrange over 7 points", "x_count: 2", "x_count: 7",
         "lagrange interpolation cannot use more than 6 points on an axis"},
        {"an unknown algo", "algo: lagrange", "algo: spline", "unknown algo 'spline'"},
        {"no area", "max_x: 100", "max_x: 0", "max_x and max_y must lie above min_x and min_y"},
        {"negative pps", "mesh_x_pps: 2", "mesh_x_pps: -2", "mesh_x_pps and mesh_y_pps must not be negative"},
        {"a huge mesh", "mesh_x_pps: 2", "mesh_x_pps: 2000000000", "the mesh would hold more than 1000000 points"},
        {"no points at all", "points: 0.1, 0.2, 0.3, 0.4", "points:", "points holds 0 values"},
        {"a huge point", "points: 0.1, 0.2, 0.3, 0.4", "points: 0.1, 1e300, 0.3, 0.4",
         "points holds a value beyond 100 mm"},
        {"a point of 100 m", "points: 0.1, 0.2, 0.3, 0.4", "points: 0.1, 0.2, 1e5, 0.4",
         "points holds a value beyond 100 mm"},
        {"a huge area", "max_x: 100", "max_x: 1e300", "min_x, max_x, min_y and max_y must lie within 10000 mm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string profile = good;
        // Replaces the first occurrence only. A `from` text that is absent from the profile makes
        // replace() throw, so the two must be kept in step.
        profile.replace(profile.find(c.from), c.from.size(), c.to);
        build(GRID, std::string(PROBE) + profile);
        EXPECT_EQ(bed_mesh->installed_mesh(), nullptr);
        EXPECT_NE(built_output.find(std::string("bed_mesh: profile [ default ] not loaded: ") + c.reason),
                  std::string::npos)
            << built_output;
        // The module works on: a new mesh can be calibrated and saved.
        std::string out = printed("BED_MESH_CALIBRATE");
        // Calibration can run here because the PROBE sections were configured along with the
        // broken profile.
        EXPECT_NE(bed_mesh->installed_mesh(), nullptr) << out;
    }
}

}  // namespace
