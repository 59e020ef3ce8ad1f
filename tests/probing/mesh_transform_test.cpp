// The mesh move transform with a recording tool head: moves cut where the
// correction changes, one piece over a flat mesh or for Z and E alone, the
// fade factor and the fade-complete note, the position hook giving back the
// last target, and a stop request from another thread ending the cutting.
#include "host/gcode_dispatch.h"
#include "tests/probing/bed_mesh_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Coord = MeshToolHead::Coord;

const std::string TRANSFORM_GRID = "probe_count: 3\nmesh_min: 0,0\nmesh_max: 100,100\n";

struct MeshTransformTest : BedMeshFixture {
    // Heights rising 0.1 mm every 5 mm along X (2.0 at X 100), flat along Y.
    std::shared_ptr<ZMesh> rising() { return make_mesh({{0.0, 2.0}, {0.0, 2.0}}, 0, 100, 0, 100); }
    void install(const std::shared_ptr<ZMesh>& mesh)
    {
        testing::internal::CaptureStdout();
        bed_mesh->install_mesh(mesh);
        testing::internal::GetCapturedStdout();
    }
    // Moves to the start without recording it.
    void start_at(const std::vector<double>& position)
    {
        bed_mesh->move(position, 50);
        head.moves.clear();
    }
    static void expect_coord(const Coord& got, const Coord& want)
    {
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-9) << i;
    }
};

TEST_F(MeshTransformTest, AMoveAlongARisingMeshIsCutAtTheCheckPoints)
{
    build(TRANSFORM_GRID + "split_delta_z: 0.025\nmove_check_distance: 5\n");
    install(rising());
    start_at({0, 50, 0.2, 0});
    EXPECT_TRUE(bed_mesh->move({20, 50, 0.2, 1.0}, 30));
    ASSERT_EQ(head.moves.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        double x = 5.0 * (k + 1);
        expect_coord(head.moves[k].target, {x, 50, 0.2 + 0.02 * x, x / 20.0});
        EXPECT_EQ(head.moves[k].speed, 30);
    }
    // The way back is cut the same way.
    head.moves.clear();
    bed_mesh->move({0, 50, 0.2, 1.0}, 30);
    ASSERT_EQ(head.moves.size(), 4u);
    expect_coord(head.moves[0].target, {15, 50, 0.5, 1.0});
    expect_coord(head.moves[3].target, {0, 50, 0.2, 1.0});

    // A larger split_delta_z cuts less often.
    build(TRANSFORM_GRID + "split_delta_z: 0.15\nmove_check_distance: 5\n");
    install(rising());
    start_at({0, 50, 0.2, 0});
    bed_mesh->move({20, 50, 0.2, 0}, 30);
    ASSERT_EQ(head.moves.size(), 2u);
    expect_coord(head.moves[0].target, {10, 50, 0.4, 0});
    expect_coord(head.moves[1].target, {20, 50, 0.6, 0});
}

TEST_F(MeshTransformTest, AMoveFarBeyondAnyBedEndsAfterBoundedChecks)
{
    build(TRANSFORM_GRID + "split_delta_z: 0.025\nmove_check_distance: 5\n");
    install(rising());
    start_at({0, 50, 0.2, 0});
    // Checked every 5 mm, this move would never end (nor one of 1e20 mm,
    // where adding 5 mm no longer changes the distance covered).
    for (double far : {1e300, 1e20}) {
        SCOPED_TRACE(far);
        head.moves.clear();
        EXPECT_TRUE(bed_mesh->move({far, 50, 0.2, 0}, 30));
        ASSERT_FALSE(head.moves.empty());
        EXPECT_LE(head.moves.size(), 21u) << "cut only where the mesh rises";
        EXPECT_EQ(head.moves.back().target[0], far);
        start_at({0, 50, 0.2, 0});
    }
}

TEST_F(MeshTransformTest, OnePieceWhereTheCorrectionDoesNotChange)
{
    build(TRANSFORM_GRID);
    install(make_mesh({{0.1, 0.1}, {0.1, 0.1}}, 0, 100, 0, 100));
    start_at({0, 10, 0.3, 0});
    bed_mesh->move({100, 10, 0.3, 0}, 50);
    ASSERT_EQ(head.moves.size(), 1u);
    expect_coord(head.moves[0].target, {100, 10, 0.4, 0});

    install(rising());
    const struct {
        const char* name;
        std::vector<double> target;
        Coord sent;
    } cases[] = {
        {"Z only", {100, 10, 2.3, 0}, {100, 10, 4.3, 0}},
        {"E only", {100, 10, 2.3, 5}, {100, 10, 4.3, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        head.moves.clear();
        bed_mesh->move(c.target, 10);
        ASSERT_EQ(head.moves.size(), 1u);
        expect_coord(head.moves[0].target, c.sent);
    }
}

TEST_F(MeshTransformTest, TheCorrectionFadesOutWithHeight)
{
    build(TRANSFORM_GRID + "fade_start: 1\nfade_end: 10\nfade_target: 0\n");
    // Heights 0 .. 0.4 around an average of 0.2, the fade target.
    install(make_mesh({{0.0, 0.4}, {0.0, 0.4}}, 0, 100, 0, 100));
    ASSERT_NEAR(bed_mesh->fade_target(), 0.2, 1e-12);
    const struct {
        double z;
        double factor;
    } factors[] = {{0.5, 1.0}, {1.0, 1.0}, {5.5, 0.5}, {10.0, 0.0}, {12.0, 0.0}};
    for (const auto& f : factors)
        EXPECT_NEAR(bed_mesh->fade_factor(f.z), f.factor, 1e-12) << f.z;

    start_at({100, 0, 5.5, 0});
    bed_mesh->move({100, 0, 5.5, 1}, 10);
    expect_coord(head.moves.back().target, {100, 0, 5.5 + 0.2 + (0.4 - 0.2) * 0.5, 1});

    // At fade_end only the fade target is added; the note is printed once.
    testing::internal::CaptureStdout();
    bed_mesh->move({100, 0, 10, 1}, 10);
    bed_mesh->move({100, 0, 11, 1}, 10);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "bed_mesh fade complete: Current Z: 10.0000 fade_target: 0.2000 \n");
    expect_coord(head.moves.back().target, {100, 0, 11.2, 1});
    EXPECT_FALSE(bed_mesh->fade_complete_note());
}

TEST_F(MeshTransformTest, ThePositionHookGivesBackTheLastTarget)
{
    build(TRANSFORM_GRID);
    install(rising());
    start_at({10, 10, 0.2, 0});
    bed_mesh->move({37, 80, 0.25, 3}, 20);
    std::vector<double> back = bed_mesh->untransformed_position();
    ASSERT_EQ(back.size(), 4u);
    const double want[4] = {37, 80, 0.25, 3};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(back[i], want[i], 1e-9) << i;

    // Through G1: the G-code position stays the untransformed one.
    head.moves.clear();
    run("G1 X50 Y80 Z0.2 F600");
    ASSERT_FALSE(head.moves.empty());
    EXPECT_NEAR(head.moves.back().target[2], 0.2 + 1.0, 1e-9);
    EXPECT_NEAR(gcode_move->commanded_position()[2], 0.2, 1e-9);
    run("BED_MESH_CLEAR");
    EXPECT_NEAR(gcode_move->commanded_position()[2], 1.2, 1e-9) << "without a mesh the tool head's Z shows";
}

TEST_F(MeshTransformTest, AStopRequestFromAnotherThreadEndsTheCutting)
{
    build(TRANSFORM_GRID + "split_delta_z: 0.025\nmove_check_distance: 5\n");
    install(rising());
    start_at({0, 50, 0.2, 0});
    head.after_move = [this] {
        if (head.moves.size() == 2)
            std::thread([this] { head.stop.store(true); }).join();
    };
    bed_mesh->move({40, 50, 0.2, 0}, 30);
    EXPECT_EQ(head.moves.size(), 2u) << "no piece after the stop";
    EXPECT_FALSE(head.stop.load()) << "the flag is cleared at the end of the move";
    EXPECT_EQ(bed_mesh->last_position(), (std::array<double, 4>{40, 50, 0.2, 0}));

    // A request between moves is dropped by the next move.
    head.after_move = nullptr;
    head.stop.store(true);
    head.moves.clear();
    bed_mesh->move({0, 50, 0.2, 0}, 30);
    EXPECT_EQ(head.moves.size(), 8u);
}

}  // namespace
