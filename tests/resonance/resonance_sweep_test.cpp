// The resonance sweep on a recording tool head: the options and the range a
// command asks for, the steps and lengths of the default sweep, the lines it
// runs around its moves, where each swing goes along an axis, and AXIS and
// probe-point parsing.
#include "resonance/resonance_sweep.h"

#include "tests/resonance/resonance_bench.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// One row of the sweep table. A steps value of 0 beside a nonzero duration means the count is not
// checked; with a duration of 0 it means that no steps are expected.
struct SweepCase {
    const char* what;
    const char* section;
    GCodeCommand::Parameters parameters;
    double start, end, rate;
    size_t steps;
    double duration;  // nominal, s
};

TEST(ResonanceSweep, PreparedRangeStepsAndDuration)
{
    // The nominal duration is the range divided by the rate: (50 - 30) / 2 = 10 s for the
    // configured row. A step at frequency f is two swings lasting 1/(2f) s together, so at 1 Hz/s
    // the count comes out near end² - start²: 20² - 1² = 399 against the 398 listed.
    const SweepCase cases[] = {
        {"defaults", "", {}, 5.0, 10000.0 / 75.0, 1.0, 17752, 128.34},
        {"one to twenty", "", {{"FREQ_START", "1"}, {"FREQ_END", "20"}}, 1.0, 20.0, 1.0, 398, 19.01},
        {"FREQ_END below FREQ_START takes max_freq", "", {{"FREQ_START", "50"}, {"FREQ_END", "40"}}, 50.0,
         10000.0 / 75.0, 1.0, 15278, 83.34},
        {"FREQ_START above the range queues nothing", "", {{"FREQ_START", "150"}}, 150.0, 10000.0 / 75.0, 1.0, 0,
         0.0},
        {"HZ_PER_SEC=2 is refused", "", {{"FREQ_START", "1"}, {"FREQ_END", "20"}, {"HZ_PER_SEC", "2"}}, 1.0, 20.0,
         1.0, 398, 19.01},
        {"configured range and rate", "min_freq: 30\nmax_freq: 50\nhz_per_sec: 2\n", {}, 30.0, 50.0, 2.0, 0, 10.0},
    };
    for (const SweepCase& c : cases) {
        SCOPED_TRACE(c.what);
        ResonanceBench bench;
        bench.build(std::string("[resonance_tester]\n") + c.section);
        ResonanceSweep sweep(bench.bench.printer, "resonance_tester");
        GCodeCommand command = bench.command("TEST_RESONANCES", c.parameters);
        testing::internal::CaptureStdout();
        sweep.prepare(command);
        testing::internal::GetCapturedStdout();
        EXPECT_DOUBLE_EQ(sweep.freq_start(), c.start);
        EXPECT_DOUBLE_EQ(sweep.freq_end(), c.end);
        EXPECT_DOUBLE_EQ(sweep.hz_per_sec(), c.rate);
        // Skips the count only for rows that leave it open; the row that starts above its range
        // still has its 0 checked.
        if (c.steps != 0 || c.duration == 0.0) {
            EXPECT_EQ(sweep.step_frequencies().size(), c.steps);
        }
        // At 5 Hz the quarter period is 0.05 s, the acceleration 375 and the length 0.46875. From
        // rest to rest that takes 2 * sqrt(0.46875 / 375), about 0.0707 s, which is sqrt(2) * 0.05
        // and explains the factor below.
        EXPECT_NEAR(sweep.estimate_duration(), c.duration, 0.1);
        // Each swing is a rest-to-rest move: sqrt(2) times its quarter period.
        EXPECT_NEAR(sweep.planned_duration(), std::sqrt(2.0) * sweep.estimate_duration(), 1e-6);
    }
}

// The limit itself, 0.1, is accepted, and 0.099 is not. A refused command must leave the earlier
// prepared range and rate as they were.
TEST(ResonanceSweep, ARateBelowTheSlowestSweepIsRefusedAndChangesNothing)
{
    const struct {
        const char* section;
        const char* rate;  // HZ_PER_SEC, or none
        bool refused;
    } cases[] = {
        {"", "0.01", true},
        {"", "0.099", true},
        {"", "0.1", false},
        {"hz_per_sec: 0.05\n", nullptr, true},  // the configuration's rate, reported at start-up, is no way round
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + (c.rate != nullptr ? c.rate : "configured"));
        ResonanceBench bench;
        bench.build(std::string("[resonance_tester]\n") + c.section);
        // Capturing starts before the sweep is constructed, so anything printed by the constructor
        // or by the first prepare is swallowed together.
        testing::internal::CaptureStdout();
        ResonanceSweep sweep(bench.bench.printer, "resonance_tester");
        GCodeCommand first = bench.command("TEST_RESONANCES", {{"FREQ_START", "30"}, {"FREQ_END", "40"}});
        GCodeCommand::Parameters parameters{{"FREQ_START", "10"}, {"FREQ_END", "20"}};
        if (c.rate != nullptr)
            parameters["HZ_PER_SEC"] = c.rate;
        GCodeCommand command = bench.command("TEST_RESONANCES", parameters);
        // A first, valid range gives the refused command something to overwrite. With the
        // configured rate of 0.05 this prepare would throw as well, outside the expectation below,
        // so it is left out.
        if (c.section[0] == '\0')
            sweep.prepare(first);
        testing::internal::GetCapturedStdout();
        if (!c.refused) {
            sweep.prepare(command);
            EXPECT_DOUBLE_EQ(sweep.hz_per_sec(), std::atof(c.rate));
            continue;
        }
        // EXPECT_THROW checks only the type. The inner try looks at the message and throws the
        // exception on, because without the rethrow the outer check would see no exception.
        EXPECT_THROW(
            {
                try {
                    sweep.prepare(command);
                } catch (const std::invalid_argument& error) {
                    EXPECT_NE(std::string(error.what()).find("below the slowest sweep, 0.1 Hz/s"), std::string::npos)
                        << error.what();
                    throw;
                }
            },
            std::invalid_argument);
        if (c.section[0] == '\0') {
            EXPECT_DOUBLE_EQ(sweep.freq_start(), 30.0) << "the last prepared range stays";
            EXPECT_DOUBLE_EQ(sweep.hz_per_sec(), 1.0);
        }
    }
}

TEST(ResonanceSweep, RunSwingsAlongTheAxisBetweenItsLimitLines)
{
    // dx and dy are the expected unit direction: 3,-4 has length 5 and becomes 0.6,-0.8. The text
    // 0,0 has no direction and falls back to Y. The name keeps the numbers as given, not the
    // normalised ones.
    const struct {
        const char* axis;
        std::string name;
        double dx, dy;
    } cases[] = {
        {"x", "x", 1.0, 0.0},
        {"y", "y", 0.0, 1.0},
        {"1,1", "axis=1.000000,1.000000", M_SQRT1_2, M_SQRT1_2},
        {"0,0", "axis=0.000000,0.000000", 0.0, 1.0},
        {" 3 , -4 ", "axis=3.000000,-4.000000", 0.6, -0.8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.axis);
        ResonanceBench bench;
        bench.build("[resonance_tester]\n");
        // All four coordinates are nonzero, so the checks can tell that Z and the fourth
        // coordinate are carried along unchanged in each target.
        bench.toolhead->position = {100.0, 80.0, 20.0, 3.0};
        ResonanceSweep sweep(bench.bench.printer, "resonance_tester");
        std::unique_ptr<ResonanceAxis> axis = parse_axis(c.axis);
        ASSERT_NE(axis, nullptr);
        EXPECT_EQ(axis->name, c.name);
        GCodeCommand command = bench.command("TEST_RESONANCES");
        sweep.prepare(command);
        sweep.run(*axis, command);

        const std::vector<double> steps = sweep.step_frequencies();
        ASSERT_EQ(steps.size(), 17752u);
        // Each step is two moves, out and back to the start.
        ASSERT_EQ(bench.toolhead->moves.size(), 2 * steps.size());
        // The first step: t = 0.05 s, a = 375, v = 18.75, L = 0.46875; the next swings the other way.
        const auto& out = bench.toolhead->moves[0];
        // Here t = 1 / (4 * 5), v = a * t and L = a * t² / 2. For the axis 3,-4 the first target
        // is therefore X 100.28125 and Y 79.625.
        EXPECT_NEAR(out.first[0], 100.0 + 0.46875 * c.dx, 1e-12);
        EXPECT_NEAR(out.first[1], 80.0 + 0.46875 * c.dy, 1e-12);
        EXPECT_EQ(out.first[2], 20.0);
        EXPECT_EQ(out.first[3], 3.0);
        EXPECT_DOUBLE_EQ(out.second, 18.75);
        EXPECT_EQ(bench.toolhead->moves[1].first, (std::vector<double>{100.0, 80.0, 20.0, 3.0})) << "back to the start";
        // The dot product with the axis direction is negative when the second step goes to the
        // opposite side of the start from the first.
        EXPECT_LT((bench.toolhead->moves[2].first[0] - 100.0) * c.dx + (bench.toolhead->moves[2].first[1] - 80.0) * c.dy,
                  0.0);
        const Lines limits = bench.lines("SET_VELOCITY_LIMIT");
        // The sweep raises both limits to 10000 and afterwards puts back the 3000 and 1500 that
        // the recording tool head reports in its status.
        EXPECT_EQ(limits, (Lines{"SET_VELOCITY_LIMIT ACCEL=10000.000000 ACCEL_TO_DECEL=10000.000000",
                                 "SET_VELOCITY_LIMIT ACCEL=3000.000000 ACCEL_TO_DECEL=1500.000000"}));
        const Lines m204 = bench.lines("M204");
        // The acceleration is set once for each step, so both swings of a step share it.
        ASSERT_EQ(m204.size(), steps.size());
        EXPECT_EQ(m204.front(), "M204 S375.000000");
        EXPECT_EQ(bench.events.back(), limits.back()) << "the limits are restored after the last move";
    }
}

TEST(ResonanceSweep, AxisTextsThatNameNoDirectionAreRefused)
{
    // An empty text means no axis was given and yields a null pointer, so callers have to check
    // for it. Text that is present but unusable throws; the names are case-sensitive, so X is
    // refused although x is accepted.
    EXPECT_EQ(parse_axis(""), nullptr);
    for (const char* text : {"X", "5", "1,b", ",,", "abc"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse_axis(text), std::invalid_argument);
    }
}

TEST(ResonanceSweep, ProbePointsAreReadOneALine)
{
    // Blank lines and empty fields are dropped and spaces are ignored, so "1,,2" gives two
    // numbers. The parser does not insist on three coordinates: lines of two and four pass as they
    // are.
    const struct {
        const char* option;
        std::vector<std::vector<double>> points;
    } cases[] = {
        {"", {}},
        {"110, 110, 20", {{110, 110, 20}}},
        {"\n  10,20,30\n\n  40 , 50 ,60, 70\n", {{10, 20, 30}, {40, 50, 60, 70}}},
        {"1,,2", {{1, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        ResonanceBench bench;
        bench.build("[resonance_tester]\n", {}, c.option);
        EXPECT_EQ(parse_probe_points(bench.bench.printer, "resonance_tester"), c.points);
    }
    // The tester parses its points while it is constructed, so the exception comes out of build(),
    // which ends its output capture before passing it on.
    ResonanceBench bad;
    EXPECT_THROW(bad.build("[resonance_tester]\nprobe_points: 10, x, 3\n"), std::invalid_argument)
        << "a field that is no number stops the module's construction";
}

} // namespace
