// Skew correction: the factor of measured lengths, the report text, the
// transform's round trip through the chain, SET_SKEW with its refusals and
// the stored profiles.
#include "dormant/skew_correction.h"

#include "tests/dormant/dormant_module_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Checks skew correction from the measured lengths to the moves that reach the tool head. The
// fixture builds the module, and tests then set its three plane factors directly, by SET_SKEW or
// from a stored profile. G-code moves pass through the module's transform into a tool head that
// records them, and get_position has to undo the same transform. Each fixture test must call
// make() first, since `module` is null until then.
struct SkewCorrectionTest : DormantModuleFixture {
    SkewCorrection* module = nullptr;

    // The text in `extra` follows the section header, so it can hold options or whole further
    // sections. The module has to exist before "open" is emitted, or it would miss the event.
    void make(const std::string& extra = "")
    {
        module = build<SkewCorrection>("[skew_correction]\n" + extra, "skew_correction");
        ASSERT_NE(module, nullptr);
        printer.emit_event("open");
        start();
    }
};

TEST(SkewFactor, MeasuredLengthsGiveTheTangentOfTheSkew)
{
    struct Case {
        double ac, bd, ad, factor;
    };
    // A square's diagonals are equal; a longer AC leans the square.
    const double side = 100.0;
    const double lean = 0.01;  // tangent of the skew
    // The factor is a tangent while the diagonals depend on the angle's sine, so the lean is
    // turned into an angle first.
    const double a = std::atan(lean);
    // By the law of cosines for a corner opened to 90 degrees plus a, AC squared is 2s² + 2s² sin
    // a. The other corner closes by the same angle, which flips the sign for BD.
    const double ac = std::sqrt(2 * side * side + 2 * side * side * std::sin(a));
    const double bd = std::sqrt(2 * side * side - 2 * side * side * std::sin(a));
    const std::vector<Case> cases = {
        {141.42135623730951, 141.42135623730951, 100.0, 0.0},
        {ac, bd, side, lean},
        {bd, ac, side, -lean},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(skew_factor_from_lengths(c.ac, c.bd, c.ad), c.factor, 1e-9) << c.ac << "," << c.bd;
    // No parallelogram has these lengths: AC² + BD² = 2(AB² + AD²) would need AB² = 100 - 10000 =
    // -9900.
    EXPECT_FALSE(std::isfinite(skew_factor_from_lengths(10.0, 10.0, 100.0)));
}

TEST_F(SkewCorrectionTest, ReportShowsEachPlaneInRadiansAndDegrees)
{
    make();
    EXPECT_EQ(module->current_skew_text(), "Current Printer Skew:"
                                           "\nXY Skew: 0.000000 radians0.000000degrees"
                                           "\nXZ Skew: 0.000000 radians0.000000degrees"
                                           "\nYZ Skew: 0.000000 radians0.000000degrees");
    // The factor itself is printed as radians and multiplied by 180/pi for degrees, with no
    // arctangent: 0.002 * 57.29578 = 0.114592.
    module->set_factors(0.001, 0.0, -0.002);
    EXPECT_EQ(module->current_skew_text(), "Current Printer Skew:"
                                           "\nXY Skew: 0.001000 radians0.057296degrees"
                                           "\nXZ Skew: 0.000000 radians0.000000degrees"
                                           "\nYZ Skew: -0.002000 radians-0.114592degrees");
    run("GET_CURRENT_SKEW");
    ASSERT_FALSE(replies().empty());
    EXPECT_EQ(replies().back(), module->current_skew_text());
}

TEST_F(SkewCorrectionTest, TargetsReachTheToolHeadSkewedAndReadBackAsGiven)
{
    make();
    struct Case {
        double xy, xz, yz;
        std::vector<double> target;
        std::vector<double> at_head;
    };
    // Y loses yz * z, and X loses xy times the corrected Y plus xz * z. In the last row Y is 20 -
    // 0.15 = 19.85 and X is 10 - 0.01 * 19.85 - 0.02 * 5 = 9.7015, the same as the expanded form
    // written there.
    const std::vector<Case> cases = {
        {0.0, 0.0, 0.0, {10, 20, 5, 1}, {10, 20, 5, 1}},
        {0.01, 0.0, 0.0, {10, 20, 5, 1}, {10 - 0.2, 20, 5, 1}},
        {0.0, 0.02, 0.0, {10, 20, 5, 1}, {10 - 0.1, 20, 5, 1}},
        {0.0, 0.0, 0.03, {10, 20, 5, 1}, {10, 20 - 0.15, 5, 1}},
        {0.01, 0.02, 0.03, {10, 20, 5, 1}, {10 - 0.2 - (0.02 - 0.0003) * 5, 20 - 0.15, 5, 1}},
    };
    for (const Case& c : cases) {
        module->set_factors(c.xy, c.xz, c.yz);
        // Clearing the record lets the check below require exactly one move for this line.
        toolhead.moves.clear();
        char line[96];
        std::snprintf(line, sizeof line, "G1 X%g Y%g Z%g E%g", c.target[0], c.target[1], c.target[2], c.target[3]);
        run(line);
        ASSERT_EQ(toolhead.moves.size(), 1u) << line;
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(toolhead.moves[0].target[i], c.at_head[i], 1e-9) << line << " axis " << i;
        // Read back through the chain: the G-code target again.
        std::vector<double> back = module->get_position();
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(back[i], c.target[i], 1e-9) << line << " axis " << i;
    }
}

TEST_F(SkewCorrectionTest, SetSkewSetsClearsAndRefusesPlanes)
{
    make();
    struct Case {
        const char* line;
        bool fails;
        bool xy_changes, xz_changes, yz_changes;
    };
    // A fourth number is ignored, and fewer than three are refused. In the last row the XY lengths
    // are good but YZ is impossible, and neither plane may change, so the whole command has to be
    // checked before a factor is stored.
    const std::vector<Case> cases = {
        {"SET_SKEW XY=140,141,100", false, true, false, false},
        {"SET_SKEW XY=140,141,100,999", false, true, false, false},
        {"SET_SKEW XZ=141,140,100 YZ=140.5,141,100", false, false, true, true},
        {"SET_SKEW CLEAR=1 XY=140,141,100", false, true, true, true},
        {"SET_SKEW XY=140,141", true, false, false, false},
        {"SET_SKEW XY=10,10,100", true, false, false, false},
        {"SET_SKEW XY=140,141,100 YZ=10,10,100", true, false, false, false},
    };
    for (const Case& c : cases) {
        // 0.5 serves as a marker: none of the accepted lines yields it, so a factor that still
        // equals 0.5 was not touched.
        module->set_factors(0.5, 0.5, 0.5);
        // The handler is called directly so that its exception reaches the test.
        GCodeCommand cmd = command(c.line);
        if (c.fails)
            EXPECT_THROW(module->cmd_SET_SKEW(cmd), std::exception) << c.line;
        else
            module->cmd_SET_SKEW(cmd);
        EXPECT_EQ(module->xy_factor() != 0.5, c.xy_changes) << c.line;
        EXPECT_EQ(module->xz_factor() != 0.5, c.xz_changes) << c.line;
        EXPECT_EQ(module->yz_factor() != 0.5, c.yz_changes) << c.line;
        // NaN also differs from 0.5 and would pass as a change, so finiteness is checked
        // separately.
        EXPECT_TRUE(std::isfinite(module->xy_factor()) && std::isfinite(module->xz_factor()) &&
                    std::isfinite(module->yz_factor()))
            << c.line;
    }
    // A refused SET_SKEW leaves moves unpoisoned.
    module->set_factors(0.0, 0.0, 0.0);
    run("SET_SKEW XY=10,10,100");
    run("G1 X10 Y10");
    ASSERT_FALSE(toolhead.moves.empty());
    // A NaN factor stored by the refused command would make this coordinate NaN and fail the
    // comparison.
    EXPECT_EQ(toolhead.moves.back().target[0], 10.0);
}

TEST_F(SkewCorrectionTest, ProfilesLoadFromTheConfigurationAndSaveWithSixDecimals)
{
    make("[skew_correction a]\nxy_skew: 0.1\nxz_skew: 0.2\nyz_skew: 0.3\n"
         "[skew_correction b]\nxy_skew: 0.4\n"
         "[skew_correction_other]\nxy_skew: 9\n");
    std::map<std::string, std::vector<double>> profiles = module->profiles();
    // Only "skew_correction" followed by a space and a name makes a profile, so the section ending
    // in "_other" is left out.
    ASSERT_EQ(profiles.size(), 2u);
    EXPECT_EQ(profiles["a"], (std::vector<double>{0.1, 0.2, 0.3}));
    EXPECT_EQ(profiles["b"][2], SkewCorrection::NO_VALUE);

    struct Case {
        const char* line;
        std::vector<double> factors;  // after the line
    };
    module->set_factors(0.0012345678, -0.5, 0.25);
    // The rows run in order on one module, so each starts from the factors the row before left.
    // Saving rounds the stored text but not the factors in use: 0.0012345678 stays until the
    // profile is loaded back as 0.001235. Loading an unknown, removed or incomplete profile
    // changes nothing.
    const std::vector<Case> cases = {
        {"SKEW_PROFILE SAVE=p", {0.0012345678, -0.5, 0.25}},
        {"SET_SKEW CLEAR=1", {0, 0, 0}},
        {"SKEW_PROFILE LOAD=p", {0.001235, -0.5, 0.25}},
        {"SKEW_PROFILE LOAD=b", {0.001235, -0.5, 0.25}},  // lacks yz_skew: not loaded
        {"SKEW_PROFILE LOAD=a SAVE=c", {0.1, 0.2, 0.3}},
        {"SKEW_PROFILE LOAD=zz", {0.1, 0.2, 0.3}},
        {"SKEW_PROFILE REMOVE=p", {0.1, 0.2, 0.3}},
        {"SKEW_PROFILE LOAD=p", {0.1, 0.2, 0.3}},
    };
    for (const Case& c : cases) {
        run(c.line);
        EXPECT_NEAR(module->xy_factor(), c.factors[0], 1e-12) << c.line;
        EXPECT_NEAR(module->xz_factor(), c.factors[1], 1e-12) << c.line;
        EXPECT_NEAR(module->yz_factor(), c.factors[2], 1e-12) << c.line;
    }
    EXPECT_FALSE(config.has_section("skew_correction p"));
    EXPECT_FALSE(config.has_section("skew_correction c"));  // LOAD won over SAVE
    EXPECT_EQ(module->profiles().count("p"), 0u);
    run("SKEW_PROFILE SAVE=b REMOVE=a");
    // SAVE is taken before REMOVE, so profile a survives. Profile b gets the factors in use, those
    // loaded from a, which fills in the yz_skew it lacked.
    EXPECT_TRUE(config.has_section("skew_correction a"));
    EXPECT_EQ(config.read_string("skew_correction b", "yz_skew", ""), "0.300000");
}

} // namespace
