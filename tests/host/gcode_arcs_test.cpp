/*
 * Drives arc commands through the G-code fixture and checks the straight moves that reach the
 * toolhead. Each test builds the arc support, runs a G1 to reach a known start, runs an arc, and
 * then looks at the recorded moves, which therefore include that first G1. Tables cover planes,
 * directions, helices and segment lengths; single tests cover extrusion, feed rate, offsets,
 * refused arcs and a segment the move hook turns down.
 */
#include "tests/host/gcode_move_fixture.h"
#include "tests/support/log_capture.h"

#include <cmath>
#include <stdexcept>

namespace {

// Segment end points are written with six decimals.
const double TOLERANCE = 2e-6;

// arcs is null until build() has run, so a test deriving directly from this type must call it
// first.
struct ArcFixture : GCodeMoveFixture {
    ArcSupport* arcs = nullptr;

    void build(const std::string& resolution = "")
    {
        // The arc support has to be made before start(), so that it is present when the fixture
        // starts.
        arcs = make_arcs(resolution);
        start();
    }
};

struct StartedArcs : ArcFixture {
    StartedArcs() { build(); }
};

struct ArcCase {
    const char* name;
    std::vector<std::string> setup;
    std::string arc;
    size_t points;
    ArcAxes axes;
    double centre_a, centre_b, radius;
    double start_h, end_h;
    bool counter_clockwise;
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes of the
// struct.
void PrintTo(const ArcCase& c, std::ostream* out)
{
    *out << c.name;
}

// At 1 mm the count is the path length rounded down: a quarter circle of radius 10 is 15.7 mm long
// and gives 15. Helical travel counts as well: with 5 mm along Y the path is the root of 15.7² +
// 5², about 16.5 mm, which gives 16.
const ArcCase ARC_CASES[] = {
    {"quarter circle G3", {"G1 X10 Y0"}, "G3 X0 Y10 I-10 J0", 15, {0, 1, 2}, 0, 0, 10, 0, 0, true},
    {"quarter circle G2", {"G1 X10 Y0"}, "G2 X0 Y-10 I-10", 15, {0, 1, 2}, 0, 0, 10, 0, 0, false},
    {"G2 the long way round", {"G1 X10 Y0"}, "G2 X0 Y10 I-10", 47, {0, 1, 2}, 0, 0, 10, 0, 0, false},
    {"full circle G3", {"G1 X10 Y0"}, "G3 X10 Y0 I-10", 62, {0, 1, 2}, 0, 0, 10, 0, 0, true},
    {"full circle G2", {"G1 X10 Y0"}, "G2 I-10", 62, {0, 1, 2}, 0, 0, 10, 0, 0, false},
    {"short arc is one straight move", {"G1 X10 Y0"}, "G3 X9.887711 Y1.494381 I-10", 1, {0, 1, 2}, 0, 0, 10, 0, 0, true},
    {"helix in XY", {"G1 X10 Y0 Z1"}, "G3 X0 Y10 Z4 I-10", 15, {0, 1, 2}, 0, 0, 10, 1, 4, true},
    {"XZ plane after G18", {"G1 X10 Y0 Z0", "G18"}, "G3 X0 Y5 Z10 I-10 K0", 16, {0, 2, 1}, 0, 0, 10, 0, 5, true},
    {"G18 ignores J", {"G1 X10 Y0 Z0", "G18"}, "G3 X0 Z10 I-10 J7", 15, {0, 2, 1}, 0, 0, 10, 0, 0, true},
    {"YZ plane after G19", {"G1 X0 Y10 Z0", "G19"}, "G3 X4 Y0 Z10 J-10 K0", 16, {1, 2, 0}, 0, 0, 10, 0, 4, true},
    {"G17 after G19", {"G1 X10 Y0", "G19", "G17"}, "G3 X0 Y10 I-10", 15, {0, 1, 2}, 0, 0, 10, 0, 0, true},
    {"centre off the origin", {"G1 X30 Y20"}, "G2 X20 Y10 I-10", 15, {0, 1, 2}, 20, 20, 10, 0, 0, false},
    // The direction follows the name the command was found by.
    {"G2 then a tab is clockwise", {"G1 X10 Y0"}, "G2\tX0 Y-10 I-10", 15, {0, 1, 2}, 0, 0, 10, 0, 0, false},
    {"G2 then CR is clockwise", {"G1 X10 Y0"}, "G2\r X0 Y-10 I-10", 15, {0, 1, 2}, 0, 0, 10, 0, 0, false},
    {"G2 then NUL is clockwise", {"G1 X10 Y0"}, std::string("G2\0 X0 Y-10 I-10", 16), 15, {0, 1, 2}, 0, 0, 10, 0, 0, false},
};

class ArcCases : public StartedArcs, public ::testing::WithParamInterface<ArcCase> {};

TEST_P(ArcCases, SegmentsFollowTheArc)
{
    const ArcCase& c = GetParam();
    run(c.setup);
    // A copy, since the extruder and direction checks need the position from before the arc.
    const std::vector<double> start = toolhead.position;
    const size_t before = toolhead.moves.size();
    run({c.arc});
    ASSERT_EQ(toolhead.moves.size() - before, c.points);
    const int a = c.axes.first, b = c.axes.second, h = c.axes.helical;
    const double start_h = c.start_h, end_h = c.end_h;
    for (size_t i = 0; i < c.points; ++i) {
        const std::vector<double>& p = toolhead.moves[before + i].target;
        EXPECT_NEAR(std::hypot(p[a] - c.centre_a, p[b] - c.centre_b), c.radius, TOLERANCE) << "point " << i;
        // The helical axis moves in equal steps: from Z1 to Z4 in 15 segments is 0.2 each, so the
        // first point is at 1.2 and the last at 4.
        EXPECT_NEAR(p[h], start_h + (end_h - start_h) * (i + 1) / c.points, TOLERANCE) << "point " << i;
        EXPECT_DOUBLE_EQ(p[3], start[3]) << "point " << i;
    }
    // The turn from the start to the first point shows the direction.
    const std::vector<double>& first = toolhead.moves[before].target;
    // The cross product of the two radii is positive for a counter-clockwise turn. From (10, 0) a
    // first step of 6 degrees ends near (9.945, 1.045), giving 10 * 1.045 - 0 * 9.945 = 10.45.
    double cross = (start[a] - c.centre_a) * (first[b] - c.centre_b) - (start[b] - c.centre_b) * (first[a] - c.centre_a);
    // A single segment goes straight to the given end point, so it tells nothing about the
    // direction.
    if (c.points > 1) {
        EXPECT_EQ(cross > 0, c.counter_clockwise);
    }
    EXPECT_DOUBLE_EQ(toolhead.moves.back().speed, 25.0);
}

INSTANTIATE_TEST_SUITE_P(ArcSupport, ArcCases, ::testing::ValuesIn(ARC_CASES),
                         case_name<ArcCase>);

struct ResolutionCase {
    const char* option;
    size_t points;  // of a quarter circle of radius 10
};

void PrintTo(const ResolutionCase& c, std::ostream* out)
{
    *out << "resolution " << (c.option[0] != '\0' ? c.option : "default");
}

// The arc is 15.7 mm long, so 0.5 gives 31 segments and 2 gives 7. At 20 the division yields less
// than one, and a single segment is still made.
const ResolutionCase RESOLUTION_CASES[] = {
    {"", 15}, {"1.0", 15}, {"0.5", 31}, {"2", 7}, {"20", 1},
    // Nothing usable: taken as 1.0.
    {"0", 15}, {"-1", 15}, {"nan", 15},
};

// Derives from ArcFixture, not StartedArcs, because the resolution must be known before build()
// runs.
class ResolutionCases : public ArcFixture, public ::testing::WithParamInterface<ResolutionCase> {};

TEST_P(ResolutionCases, ResolutionSetsTheSegmentLength)
{
    build(GetParam().option);
    EXPECT_GT(arcs->resolution(), 0.0);
    run({"G1 X10 Y0"});
    run({"G3 X0 Y10 I-10"});
    // One is taken off for the G1 that reached the start.
    EXPECT_EQ(toolhead.moves.size() - 1, GetParam().points);
}

INSTANTIATE_TEST_SUITE_P(ArcSupport, ResolutionCases, ::testing::ValuesIn(RESOLUTION_CASES));

} // namespace

TEST_F(StartedArcs, G17IsInForceAtStartUpAndPlanesPersist)
{
    EXPECT_EQ(arcs->plane(), 0);
    run({"G18"});
    EXPECT_EQ(arcs->plane(), 1);
    run({"G19"});
    EXPECT_EQ(arcs->plane(), 2);
    run({"G17"});
    EXPECT_EQ(arcs->plane(), 0);
}

TEST_F(StartedArcs, RelativeExtrusionIsSharedOverTheSegments)
{
    run({"G1 X10 Y0", "M83", "G3 X0 Y10 I-10 E1.5"});
    ASSERT_EQ(toolhead.moves.size(), 16u);
    // Move 0 is the G1. The 1.5 of filament over 15 segments is 0.1 each, and the tolerance grows
    // with i because the rounding of relative steps adds up.
    for (size_t i = 1; i < toolhead.moves.size(); ++i)
        EXPECT_NEAR(toolhead.moves[i].target[3], 0.1 * i, TOLERANCE * i) << "segment " << i;
}

TEST_F(StartedArcs, AbsoluteExtrusionRisesToTheGivenValue)
{
    run({"G1 X10 Y0 E2", "G3 X0 Y10 I-10 E5"});
    ASSERT_EQ(toolhead.moves.size(), 16u);
    // The rise from 2 to 5 over 15 segments is 0.2 each.
    for (size_t i = 1; i < toolhead.moves.size(); ++i)
        EXPECT_NEAR(toolhead.moves[i].target[3], 2.0 + 0.2 * i, TOLERANCE * i) << "segment " << i;
    EXPECT_NEAR(toolhead.moves.back().target[3], 5.0, 1e-6);
}

TEST_F(StartedArcs, FeedRateGoesToEverySegment)
{
    run({"G1 X10 Y0 F600", "G3 X0 Y10 I-10 F1200"});
    ASSERT_EQ(toolhead.moves.size(), 16u);
    // F is given per minute and the speed is per second, so F1200 becomes 20.
    for (size_t i = 1; i < toolhead.moves.size(); ++i)
        EXPECT_DOUBLE_EQ(toolhead.moves[i].speed, 20.0);
}

TEST_F(StartedArcs, ArcFollowsTheGCodeOffset)
{
    run({"G1 X10 Y0", "SET_GCODE_OFFSET X=5", "G1 X10 Y0", "G3 X0 Y10 I-10"});
    // Two G1 moves and 15 segments; setting the offset moves nothing by itself.
    ASSERT_EQ(toolhead.moves.size(), 17u);
    EXPECT_EQ(toolhead.moves.back().target, (std::vector<double>{5, 10, 0, 0}));
    // Move 5 is the fourth segment. The arc's centre at G-code X0 lies at X5 for the toolhead.
    EXPECT_NEAR(std::hypot(toolhead.moves[5].target[0] - 5, toolhead.moves[5].target[1]), 10, TOLERANCE);
}

struct RefusedArc {
    std::string line;
    std::string reason;  // part of the error text ("" when the getter refuses)
};

TEST_F(StartedArcs, RefusedArcsMoveNothing)
{
    const RefusedArc cases[] = {
        {"G2 X0 Y10 R10", "with R is not supported"},
        {"G3 X0 Y10 I-10 R10", "with R is not supported"},
        {"G2 I-10000", "more than 10000 segments"},
        {"G3 X0 Y10 Z200000 I-10", "more than 10000 segments"},
        {"G2 X0 Y10 I", ""},
    };
    run({"G1 X10 Y0"});
    for (const RefusedArc& c : cases) {
        // A new capture for each case, so an earlier refusal cannot satisfy the check.
        LogCapture log;
        run({c.line});
        // The count stays at the one G1 through all cases, so no arc may send a few segments
        // before it is refused.
        EXPECT_EQ(toolhead.moves.size(), 1u) << c.line;
        std::vector<std::string> messages = log.messages("gcode");
        ASSERT_FALSE(messages.empty()) << c.line;
        EXPECT_EQ(messages.back(), "Error:error\n") << c.line;
        // The reason is logged just before the closing "Error:error" line.
        if (!c.reason.empty()) {
            ASSERT_GE(messages.size(), 2u) << c.line;
            const std::string& reason = messages[messages.size() - 2];
            EXPECT_EQ(reason.rfind("Error:", 0), 0u) << reason;
            EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        }
    }
    // Calling the handler directly shows the exception itself, which through run() is seen only as
    // log messages.
    GCodeCommand r_form = command("G2", {{"X", "0"}, {"Y", "10"}, {"R", "10"}});
    try {
        arcs->cmd_G2_G3(r_form);
        ADD_FAILURE() << "R form accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("G2 with R is not supported"), std::string::npos);
    }
    EXPECT_EQ(move->commanded_position(), (GCodeCoord{10, 0, 0, 0}));
}

TEST_F(StartedArcs, SegmentCountLimit)
{
    // A full circle of radius 1591 at 1 mm: 9996 segments, allowed.
    const std::array<double, 4> start = {1591, 0, 0, 0};
    // The circumference is 2π * 1591 = 9996.5 mm, rounded down to 9996.
    EXPECT_EQ(arcs->split_arc(start, {1591, 0, 0}, -1591, 0, false, {0, 1, 2}).size(), 9996u);
    // Radius 1592: 10002 segments, refused.
    EXPECT_THROW(arcs->split_arc({1592, 0, 0, 0}, {1592, 0, 0}, -1592, 0, false, {0, 1, 2}), std::runtime_error);
}

TEST_F(StartedArcs, RefusedSegmentKeepsThePositionAndTheRestRun)
{
    run({"G1 X10 Y0"});
    int calls = 0;
    MoveHook tool_move;
    // set_move_hook() returns the hook it replaces. The lambda holds tool_move by reference, so it
    // may be created before the assignment, as it is called only once the arc runs.
    tool_move = move->set_move_hook([&](const std::vector<double>& target, double speed) {
        return ++calls == 3 ? false : tool_move(target, speed);
    });
    run({"G3 X0 Y10 I-10"});
    // All 15 segments are tried, though the third never reaches the toolhead: 14 of them plus the
    // G1 make 15 moves. The commanded position still ends at the arc's end.
    EXPECT_EQ(calls, 15);
    EXPECT_EQ(toolhead.moves.size(), 15u);
    EXPECT_EQ(move->commanded_position(), (GCodeCoord{0, 10, 0, 0}));
}
