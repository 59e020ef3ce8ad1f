// Bed tilt compensation: the raise on the way to the chain's next hook and
// its removal on the way back, the hook kept from before (a mesh there still
// acts), the fit of probed positions and its message.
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

TEST_F(BedTiltTest, TheHookInstalledBeforeStillActs)
{
    // A transform already in the chain (the live bed mesh) adds 1 mm.
    std::vector<std::vector<double>> reached;
    move->set_move_hook([&](const std::vector<double>& target, double speed) {
        reached.push_back(target);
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
    run("G1 X100 Y0 Z0.2");
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_NEAR(reached[0][2], 0.35, 1e-9);
    EXPECT_NEAR(toolhead.position[2], 1.35, 1e-9);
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
    const std::vector<Case> cases = {
        {"probe at the nozzle", 0.001, -0.002, 0.55, {0, 0, -0.5}, 0.05},
        {"probe beside the nozzle", 0.0005, 0.0003, 0.55, {10, 20, -0.5}, 0.05 - 0.005 - 0.006},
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
