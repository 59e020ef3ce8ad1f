// The interpolated mesh: tables of lagrange and bicubic meshes checked
// against values computed apart from this code (z_mesh_expected.py beside
// this file), probed cells holding their probed values for every algorithm,
// heights outside the grid taken from its edge, the report texts, and
// grids that cannot make a mesh.
#include "probing/z_mesh.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Table = ZMesh::Table;

// The counts are probe points on an axis and the pps values are points put between two neighbours,
// so an axis has (count - 1) * (pps + 1) + 1 mesh points: 4 probe points with 2 between give 10
// columns.
MeshGridConfig grid(const std::string& algo, int x_count, int y_count, int x_pps, int y_pps, double min_x,
                    double max_x, double min_y, double max_y, double tension = 0.2)
{
    MeshGridConfig config;
    config.algo = algo;
    config.x_count = x_count;
    config.y_count = y_count;
    config.mesh_x_pps = x_pps;
    config.mesh_y_pps = y_pps;
    config.min_x = min_x;
    config.max_x = max_x;
    config.min_y = min_y;
    config.max_y = max_y;
    config.bicubic_tension = tension;
    return config;
}

// Both tables are indexed by row (Y) first and column (X) second. The mesh is the full table with
// the points between, so its size has to follow from the counts and pps of the config.
struct ExpectedMesh {
    const char* name;
    MeshGridConfig config;
    Table probed;
    Table mesh;
    std::vector<double> heights;  // at the spots below
};

// X first, then Y. The first and last spots lie outside all three grids and must return the first
// and last mesh cell; (50, 50) is also past the ramp's Y range of 0 to 40, so only its X counts
// there.
const double SPOTS[5][2] = {{-20, -20}, {37.5, 12.5}, {50, 50}, {83, 91}, {500, 500}};

// The top lagrange row can be checked by hand: one third of the way to the second probe point the
// weights are 5/9, 5/9 and -1/9, so 0.1, 0.2 and 0.05 give 0.161111111. In the ramp the first
// segment repeats its end point, which makes the slope there 0.5 * (0.3 - 0) = 0.15 and the next
// one 0.5 * (0.6 - 0) = 0.3; one third along, the spline gives 0.077777778 where a straight line
// would give 0.1.
std::vector<ExpectedMesh> expected_meshes()
{
    return {
        {"lagrange 3x3, 2 per segment",
         grid("lagrange", 3, 3, 2, 2, 0, 100, 0, 100),
         {{0.1, 0.2, 0.05}, {0.0, 0.15, -0.1}, {0.3, 0.25, 0.2}},
         {
             {0.100000000, 0.161111111, 0.194444444, 0.200000000, 0.177777778, 0.127777778, 0.050000000},
             {0.022222222, 0.110493827, 0.158641975, 0.166666667, 0.134567901, 0.062345679, -0.050000000},
             {-0.011111111, 0.088271605, 0.141975309, 0.150000000, 0.112345679, 0.029012346, -0.100000000},
             {0.000000000, 0.094444444, 0.144444444, 0.150000000, 0.111111111, 0.027777778, -0.100000000},
             {0.055555556, 0.129012346, 0.166049383, 0.166666667, 0.130864198, 0.058641975, -0.050000000},
             {0.155555556, 0.191975309, 0.206790123, 0.200000000, 0.171604938, 0.121604938, 0.050000000},
             {0.300000000, 0.283333333, 0.266666667, 0.250000000, 0.233333333, 0.216666667, 0.200000000},
         },
         {0.100000000, 0.169444444, 0.150000000, 0.166026667, 0.200000000}},
        {"bicubic 4x3, 1 per segment, tension 0.2",
         grid("bicubic", 4, 3, 1, 1, 10, 190, 20, 120, 0.2),
         {{0.0, 0.1, 0.3, 0.2}, {0.05, -0.05, 0.1, 0.0}, {0.2, 0.1, 0.0, 0.1}},
         {
             {0.000000000, 0.045000000, 0.100000000, 0.205000000, 0.300000000, 0.255000000, 0.200000000},
             {0.021250000, 0.016718750, 0.021250000, 0.114500000, 0.202500000, 0.154531250, 0.097500000},
             {0.050000000, -0.003750000, -0.050000000, 0.025000000, 0.100000000, 0.053750000, 0.000000000},
             {0.126250000, 0.073156250, 0.021250000, 0.030500000, 0.045000000, 0.045593750, 0.045000000},
             {0.200000000, 0.152500000, 0.100000000, 0.045000000, 0.000000000, 0.047500000, 0.100000000},
         },
         {0.000000000, 0.041250000, 0.010750000, 0.018417000, 0.100000000}},
        // A linear ramp: the spline follows it between inner probe points
        // but not in the edge segments, where the end point is repeated.
        {"bicubic ramp 4x3, 2 per segment, tension 0.5",
         grid("bicubic", 4, 3, 2, 1, 0, 90, 0, 40, 0.5),
         {{0.0, 0.3, 0.6, 0.9}, {0.0, 0.3, 0.6, 0.9}, {0.0, 0.3, 0.6, 0.9}},
         Table(5, {0.000000000, 0.077777778, 0.188888889, 0.300000000, 0.400000000, 0.500000000, 0.600000000,
                   0.711111111, 0.822222222, 0.900000000}),
         {0.000000000, 0.375000000, 0.500000000, 0.845555556, 0.900000000}},
    };
}

TEST(ZMeshTest, MeshesMatchTheIndependentComputation)
{
    for (const ExpectedMesh& c : expected_meshes()) {
        SCOPED_TRACE(c.name);
        ZMesh mesh(c.config);
        // Filling prints the mesh report, which is captured here to keep it out of the test
        // output.
        testing::internal::CaptureStdout();
        mesh.fill_from_probes(c.probed);
        testing::internal::GetCapturedStdout();
        const Table& table = mesh.mesh_table();
        // The sizes are asserted before the loops, because a table of another shape would make the
        // indexing below run past its end.
        ASSERT_EQ(table.size(), c.mesh.size());
        for (size_t i = 0; i < table.size(); ++i) {
            ASSERT_EQ(table[i].size(), c.mesh[i].size());
            for (size_t j = 0; j < table[i].size(); ++j)
                EXPECT_NEAR(table[i][j], c.mesh[i][j], 1e-8) << i << "," << j;
        }
        // A lookup is bilinear between the four mesh points around the spot. In the lagrange case
        // (37.5, 12.5) is column 2.25, row 0.75: the two rows give 0.195833 and 0.160648, and a
        // quarter of the first plus three quarters of the second is 0.169444.
        for (size_t k = 0; k < c.heights.size(); ++k)
            EXPECT_NEAR(mesh.height_at(SPOTS[k][0], SPOTS[k][1]), c.heights[k], 1e-8) << k;
    }
}

TEST(ZMeshTest, ProbedCellsHoldTheirValuesForEveryAlgorithm)
{
    const Table probed{{0.11, -0.2, 0.33, 0.05}, {0.4, 0.0, -0.07, 0.21}, {-0.3, 0.12, 0.5, 0.6}};
    for (const char* algo : {"lagrange", "bicubic", "direct"}) {
        SCOPED_TRACE(algo);
        const bool direct = std::string(algo) == "direct";
        // The direct grid gets no points between, so its strides are 1; the others get strides of
        // 3 on X and 4 on Y.
        ZMesh mesh(grid(algo, 4, 3, direct ? 0 : 2, direct ? 0 : 3, 0, 150, 0, 80));
        testing::internal::CaptureStdout();
        mesh.fill_from_probes(probed);
        testing::internal::GetCapturedStdout();
        // Probed point (2, 3) sits at mesh cell (8, 9) with those strides. The comparison is
        // exact, so interpolation must not disturb a probed value even by rounding.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_EQ(mesh.mesh_table()[i * mesh.y_stride()][j * mesh.x_stride()], probed[i][j]);
        // The same values must come back through the coordinates. A small tolerance is allowed
        // here because turning a coordinate into a cell is floating-point work.
        auto [xs, ys] = mesh.probe_coordinates();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(mesh.height_at(xs[j], ys[i]), probed[i][j], 1e-12);
    }
}

TEST(ZMeshTest, CountsStridesAndEdges)
{
    // 5 x 5 probe points, 2 per segment: 13 x 13, probed columns every 3rd.
    ZMesh mesh(grid("lagrange", 5, 5, 2, 2, 0, 120, 0, 120));
    EXPECT_EQ(mesh.column_count(), 13);
    EXPECT_EQ(mesh.row_count(), 13);
    EXPECT_EQ(mesh.x_stride(), 3);
    // 13 columns over 120 mm are 10 mm apart, so column 3 is the second probed one, at 30.
    EXPECT_DOUBLE_EQ(mesh.column_x(3), 30.0);
    EXPECT_EQ(mesh.probe_coordinates().first, (std::vector<double>{0, 30, 60, 90, 120}));
    EXPECT_EQ(mesh.height_at(50, 50), 0.0) << "an empty mesh is flat";

    // pps 0: the mesh table is the probed table.
    ZMesh flat(grid("lagrange", 3, 2, 0, 0, 0, 20, 0, 10));
    testing::internal::CaptureStdout();
    flat.fill_from_probes({{-0.1, -0.2, -0.3}, {-0.4, -0.5, -0.6}});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(flat.mesh_table(), (Table{{-0.1, -0.2, -0.3}, {-0.4, -0.5, -0.6}}));
    // A maximum that started from zero would pass with positive heights and fail here.
    EXPECT_LT(flat.height_range().second, 0.0) << "all heights negative: a negative maximum";
    EXPECT_EQ(flat.height_range().first, -0.6);
    EXPECT_EQ(flat.average_height(), -0.35);
    // Outside the grid the edge values hold, no extrapolation.
    EXPECT_DOUBLE_EQ(flat.height_at(-5, -5), -0.1);
    EXPECT_DOUBLE_EQ(flat.height_at(25, 15), -0.6);
    // Halfway between the columns at 0 and 10, so the mean of -0.1 and -0.2.
    EXPECT_DOUBLE_EQ(flat.height_at(5, 0), -0.15);

    // Offsets: only the given one changes; heights are looked up shifted.
    flat.set_offsets({ZMesh::NOT_GIVEN, 0.3});
    EXPECT_EQ(flat.offsets(), (std::vector<double>{0.0, 0.3}));
    flat.set_offsets({10.0, ZMesh::NOT_GIVEN});
    // The Y offset of 0.3 from the first call is still in force. Column 1 goes from -0.2 to -0.5
    // over 10 mm of Y, and 0.3 mm is 0.03 of that way.
    EXPECT_NEAR(flat.height_at(0, 0), -0.2 + 0.03 * -0.3, 1e-12) << "looked up at (10, 0.3)";
}

TEST(ZMeshTest, ReportsAndRounding)
{
    // One point between on X and none on Y: 3 columns and 2 rows, as the report's first line says.
    ZMesh mesh(grid("lagrange", 2, 2, 1, 0, 0, 10, 0, 10));
    EXPECT_EQ(mesh.probed_report(), "bed_mesh: bed has not been probed\n");
    EXPECT_EQ(mesh.mesh_report(0), "Z Mesh not generated\n");
    testing::internal::CaptureStdout();
    mesh.fill_from_probes({{0.123456789, 0.2}, {0.3, -0.1}});
    std::string written = testing::internal::GetCapturedStdout();
    // The mean height is about 0.1309 but the report gives 0.130000, so the average carries two
    // decimals while the points carry six.
    const std::string report = "Mesh X,Y: 3,2\n"
                               "Mesh Offsets: X=0.000000 Y=0.000000\n"
                               "Mesh Average: 0.130000\n"
                               "Mesh Range: min=-0.100000 max=0.300000\n"
                               "Interpolation Algorithm: lagrange\n"
                               "Measured points:\n"
                               "0.123457\t0.200000\t\n"
                               "0.300000\t-0.100000\t\n"
                               "\n";
    EXPECT_EQ(written, report) << "filling writes the report without a search height";
    std::string with_height = report;
    with_height.insert(with_height.find("Mesh Offsets"), "Search Height: 5.000000\n");
    EXPECT_EQ(mesh.mesh_report(5.0), with_height);
    EXPECT_EQ(mesh.probed_report(), "Mesh Leveling Probed Z positions:\n0.123457\t0.200000\t\n0.300000\t-0.100000\t\n");
    // The rounded table keeps seven decimals, one more than the printed reports.
    EXPECT_EQ(mesh.probed_table_rounded()[0][0], 0.1234568);
}

TEST(ZMeshTest, GridsThatCannotMakeAMesh)
{
    // Bicubic with 2 points on an axis would read past the row: lagrange.
    ZMesh narrow(grid("bicubic", 2, 7, 1, 1, 0, 10, 0, 60));
    // The constructor already makes the switch, and one narrow axis is enough: Y has 7 points
    // here.
    EXPECT_EQ(narrow.config().algo, "lagrange");
    testing::internal::CaptureStdout();
    narrow.fill_from_probes(Table(7, {0.0, 1.0}));
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(narrow.mesh_table()[0][1], 0.5, 1e-12);
    // "direct" keeps the probed table, so its grid has no points between.
    ZMesh direct(grid("direct", 3, 3, 2, 2, 0, 10, 0, 10));
    // With the 2 points between that were asked for, there would be 7 columns.
    EXPECT_EQ(direct.column_count(), 3);

    const struct {
        const char* name;
        MeshGridConfig config;
        Table probed;
    } refused[] = {
        {"unknown algorithm", grid("cubic", 2, 2, 0, 0, 0, 10, 0, 10), {{0, 0}, {0, 0}}},
        {"one point on X", grid("lagrange", 1, 2, 0, 0, 0, 10, 0, 10), {{0}, {0}}},
        {"table too short", grid("lagrange", 2, 2, 0, 0, 0, 10, 0, 10), {{0, 0}}},
        {"row too short", grid("lagrange", 2, 2, 0, 0, 0, 10, 0, 10), {{0, 0}, {0}}},
        {"no area", grid("lagrange", 2, 2, 0, 0, 10, 10, 0, 10), {{0, 0}, {0, 0}}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Constructing from a bad config must not throw; the refusal comes when the mesh is
        // filled, and it leaves the table empty.
        ZMesh mesh(c.config);
        EXPECT_THROW(mesh.fill_from_probes(c.probed), std::invalid_argument);
        EXPECT_TRUE(mesh.mesh_table().empty());
    }
}

}  // namespace
