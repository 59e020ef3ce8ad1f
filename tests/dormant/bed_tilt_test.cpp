// Bed tilt compensation: the raise on the way to the tool head and its
// removal on the way back, the transform installed before it replaced (a
// mesh there no longer adds the same tilt again), the fit of probed
// positions and its message.
#include "dormant/bed_tilt.h"

#include "tests/dormant/dormant_module_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct BedTiltTest : DormantModuleFixture {
    BedTilt* make(const std::string& options)
    {
        BedTilt* tilt = build<BedTilt>("[bed_tilt]\n" + options, "bed_tilt");
        start();
        return tilt;
    }
};

TEST_F(BedTiltTest, TargetsAreRaisedByThePlaneAndReadBackWithout)
{
    struct Case {
        const char* options;
        const char* line;
        double head_z;
    };
    const std::vector<Case> cases = {
        {"", "G1 X100 Y50 Z0.2", 0.2},
        {"x_adjust: 0.001\ny_adjust: 0\nz_adjust: 0.05\n", "G1 X100 Y0 Z0.2", 0.35},
        {"x_adjust: 0.001\ny_adjust: -0.002\nz_adjust: 0.05\n", "G1 X100 Y50 Z0.2", 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        config = ConfigFile(ConfigFile::USER_CONFIG);
        printer.remove_module("bed_tilt");
        BedTilt* tilt = make(c.options);
        ASSERT_NE(tilt, nullptr);
        toolhead.moves.clear();
        run(c.line);
        ASSERT_EQ(toolhead.moves.size(), 1u);
        EXPECT_NEAR(toolhead.moves[0].target[2], c.head_z, 1e-9);
        EXPECT_NEAR(tilt->position()[2], 0.2, 1e-9);
        // The next tilt stands in front of this one: start from a level chain.
        tilt->set_adjustments(0, 0, 0);
    }
}

TEST_F(BedTiltTest, TheTransformInstalledBeforeIsReplacedNotStacked)
{
    // A transform already in the chain (the live bed mesh, probed over the
    // same tilted bed) adds 1 mm: with both, the nozzle would rise twice.
    int reached = 0;
    move->set_move_hook([&](const std::vector<double>& target, double speed) {
        ++reached;
        std::vector<double> lifted = target;
        lifted[2] += 1.0;
        return toolhead.move(lifted, speed);
    });
    move->set_position_hook([&] {
        std::vector<double> position = toolhead.get_position();
        position[2] -= 1.0;
        return position;
    });
    BedTilt* tilt = make("x_adjust: 0.001\nz_adjust: 0.05\n");
    ASSERT_NE(tilt, nullptr);
    toolhead.moves.clear();
    run("G1 X100 Y0 Z0.2");
    EXPECT_EQ(reached, 0);
    ASSERT_EQ(toolhead.moves.size(), 1u);
    EXPECT_NEAR(toolhead.moves[0].target[2], 0.35, 1e-9);
    EXPECT_NEAR(tilt->position()[2], 0.2, 1e-9);
    EXPECT_NEAR(move->commanded_position()[2], 0.2, 1e-9);
}

TEST_F(BedTiltTest, CalibrationFitsTheProbedPlaneAndKeepsTheFactors)
{
    EXPECT_EQ(bed_tilt_message(0.001, -0.002, 0.05), "x_adjust: 0.001000y_adjust: -0.002000z_adjust: 0.050000");
    BedTilt* plain = make("");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->has_calibrate());

    config = ConfigFile(ConfigFile::USER_CONFIG);
    printer.remove_module("bed_tilt");
    BedTilt* tilt = make("points: 20,20 | 200,20 | 200,200 | 20,200\n");
    ASSERT_NE(tilt, nullptr);
    ASSERT_TRUE(tilt->has_calibrate());
    struct Case {
        const char* name;
        double a, b, c;
        std::vector<double> offsets;
        double z_adjust;
    };
    // The probe closes at its held Z offset over a bed at height 0 (the
    // plane's constant holds it): the bed's own height is what is left.
    const std::vector<Case> cases = {
        {"probe at the nozzle", 0.001, -0.002, 0.55, {0, 0, 0.5}, 0.05},
        {"probe beside the nozzle", 0.0005, 0.0003, 0.55, {10, 20, 0.5}, 0.05 - 0.005 - 0.006},
        {"probe closing below the nozzle's Z 0", 0.001, -0.002, -0.15, {0, 0, -0.2}, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<double>> positions;
        for (const auto& xy : std::vector<std::pair<double, double>>{{20, 20}, {200, 20}, {200, 200}, {20, 200}})
            positions.push_back({xy.first, xy.second, c.c + c.a * xy.first + c.b * xy.second});
        log.clear();
        EXPECT_EQ(tilt->calibrate()->probe_finalize(c.offsets, positions), "");
        EXPECT_NEAR(tilt->x_adjust(), c.a, 1e-5);
        EXPECT_NEAR(tilt->y_adjust(), c.b, 1e-5);
        EXPECT_NEAR(tilt->z_adjust(), c.z_adjust, 1e-3);
        ASSERT_FALSE(replies().empty());
        EXPECT_EQ(replies().back(), bed_tilt_message(tilt->x_adjust(), tilt->y_adjust(), tilt->z_adjust()));
        EXPECT_NEAR(config.read_float("bed_tilt", "x_adjust", 9.0), c.a, 1e-5);
        EXPECT_NEAR(config.read_float("bed_tilt", "y_adjust", 9.0), c.b, 1e-5);
    }
}

} // namespace
