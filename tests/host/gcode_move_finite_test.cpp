// Finite G-code values whose sum or difference overflows must not leave
// inf or NaN in the move state, nor reach the tool head.
#include "tests/host/gcode_move_fixture.h"

#include <cmath>

namespace {

// Classic lines read "1e308" as 1 and an E word, so huge values are written out.
const std::string BIG = "1" + std::string(308, '0');

// A case first drives the state near the limit of a double, about 1.8e308, and then gives one line
// whose arithmetic would pass it.
struct OverflowCase {
    const char* name;
    std::vector<std::string> setup;  // run first, all accepted
    std::string line;                // refused
};

// googletest finds this through the namespace of the type and prints the name instead of raw
// bytes.
void PrintTo(const OverflowCase& c, std::ostream* out)
{
    *out << c.name;
}

// BIG is 1e308 and BIG.substr(0, 308) is 1e307. In the absolute case X is at 1e308, G92 X-1e307
// puts the base at 1.1e308, and G1 X1e308 then asks for 2.1e308, which overflows. The setup uses
// the smaller value because G92 X-1e308 would itself be refused.
const OverflowCase OVERFLOW_CASES[] = {
    {"G92 base overflows", {"G1 X" + BIG}, "G92 X-" + BIG},
    {"G92 E base overflows", {"G1 E-" + BIG}, "G92 E" + BIG},
    {"G1 absolute past the base", {"G1 X" + BIG, "G92 X-" + BIG.substr(0, 308) + " Y0"}, "G1 X" + BIG},
    {"G1 relative sum", {"G91", "G1 Y" + BIG}, "G1 Y" + BIG},
    {"G1 E scaled by the flow factor", {"M221 S1000"}, "G1 E" + BIG},
    {"G1 feed times the speed factor", {"M220 S" + BIG}, "G1 X1 F" + BIG},
    {"M221 base of E overflows", {"G1 E" + BIG, "G92 E-" + BIG.substr(0, 308)}, "M221 S" + BIG},
    {"offset adjust overflows", {"SET_GCODE_OFFSET Z=1e308"}, "SET_GCODE_OFFSET Z_ADJUST=1e308"},
    {"offset change overflows", {"SET_GCODE_OFFSET X=1e308"}, "SET_GCODE_OFFSET X=-1e308"},
    {"offset moves past the end", {"G1 Z" + BIG}, "SET_GCODE_OFFSET Z=1e308 MOVE=1"},
};

class OverflowCases : public StartedGCodeMove, public ::testing::WithParamInterface<OverflowCase> {};

TEST_P(OverflowCases, RefusedAndStateKept)
{
    const OverflowCase& c = GetParam();
    run(c.setup);
    // Copies from before the refused line, compared exactly afterwards: a refusal may not change
    // even one axis.
    const GCodeCoord commanded = move->commanded_position();
    const GCodeCoord base = move->base_position();
    const GCodeCoord offset = move->gcode_offset();
    const size_t moves = toolhead.moves.size();
    const double speed = move->get_speed();

    run({c.line});

    EXPECT_EQ(toolhead.moves.size(), moves);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(move->commanded_position()[i], commanded[i]) << "axis " << i;
        EXPECT_EQ(move->base_position()[i], base[i]) << "axis " << i;
        EXPECT_EQ(move->gcode_offset()[i], offset[i]) << "axis " << i;
    }
    EXPECT_EQ(move->get_speed(), speed);
    // This E value is worked out from position, base and flow factor, so it is checked apart from
    // them.
    EXPECT_TRUE(std::isfinite(move->get_status().base_position[3]));
    for (const auto& taken : toolhead.moves) {
        for (double value : taken.target)
            EXPECT_TRUE(std::isfinite(value));
        EXPECT_TRUE(std::isfinite(taken.speed));
    }
}

INSTANTIATE_TEST_SUITE_P(GCodeMove, OverflowCases, ::testing::ValuesIn(OVERFLOW_CASES), case_name<OverflowCase>);

} // namespace
