// Z tilt adjustment without probing: the pivots of z_positions, the retry
// tracker's verdicts and counts, and the fit of probed positions into one
// adjustment per Z stepper, with the verdict that ends a run that never
// levels.
#include "dormant/z_tilt.h"

#include "host/config_error.h"
#include "tests/dormant/dormant_module_fixture.h"
#include "tests/dormant/recording_z_machine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Gives each test a Z tilt module with two steppers on a recording machine in place of real
// motors. The tests then feed passes straight into the tracker or into probe_finalize, so nothing
// is probed. Each call of make points module and machine at newly made objects, so a test that
// calls it in a loop must reach both through these fields again.
struct ZTiltTest : DormantModuleFixture {
    ZTilt* module = nullptr;
    RecordingZMachine* machine = nullptr;

    void make(const std::string& options)
    {
        ASSERT_TRUE(config.parse_text("[z_tilt]\n" + options));
        auto owned = std::make_unique<RecordingZMachine>();
        owned->names = {"stepper_z", "stepper_z1"};
        // The pointer has to be taken before the move below, which hands the machine to the module
        // and leaves owned null.
        machine = owned.get();
        module = printer.make<ZTilt>(printer, "z_tilt", std::move(owned));
        module->helper().on_open();
    }
    // Positions probed over the plane z = c + a x + b y.
    static std::vector<std::vector<double>> plane(double a, double b, double c)
    {
        // Four corners of a 180 mm square. With a = 0.001, b = 0 and c = 0.5 the heights are 0.52,
        // 0.70, 0.70 and 0.52, a range of 0.18; with a = b = 0 the range is 0.
        std::vector<std::vector<double>> positions;
        for (const auto& xy : std::vector<std::pair<double, double>>{{20, 20}, {200, 20}, {200, 200}, {20, 200}})
            positions.push_back({xy.first, xy.second, c + a * xy.first + b * xy.second});
        return positions;
    }
};

// A newline and a bar both separate entries. Blank lines are skipped, blanks around numbers are
// dropped and a third value is ignored, while a lone number or a word raises a ConfigError that
// names the option.
TEST(ZPositions, LinesGiveOnePivotEachAndBadLinesStopTheStart)
{
    struct Case {
        const char* text;
        std::vector<std::pair<double, double>> pivots;
        bool error;
    };
    const std::vector<Case> cases = {
        {"10,20\n\n250 , 20 , 9", {{10, 20}, {250, 20}}, false},
        {"-5.5,0\n", {{-5.5, 0}}, false},
        {"10,20 | 250,20", {{10, 20}, {250, 20}}, false},
        {"", {}, false},
        {"10,20\n30", {}, true},
        {"10,twenty", {}, true},
    };
    for (const Case& c : cases) {
        if (c.error) {
            try {
                parse_z_positions("z_tilt", c.text);
                // Reached only when the parser did not throw, so a bad line that is accepted fails
                // the test.
                ADD_FAILURE() << c.text;
            } catch (const ConfigError& error) {
                EXPECT_EQ(error.option(), "z_positions");
                EXPECT_EQ(std::string(error.what()).rfind("error on z_tilt: z_positions", 0), 0u) << error.what();
            }
        } else {
            EXPECT_EQ(parse_z_positions("z_tilt", c.text), c.pivots) << c.text;
        }
    }
}

// A range equal to the tolerance is done. Otherwise the verdict stays "retry" even once the run
// has failed: the failure is told by failure() alone, which callers have to ask for separately.
TEST_F(ZTiltTest, TrackerJudgesEachPassAndCountsGrowth)
{
    make("z_positions: 0,110 | 220,110\nretries: 3\nretry_tolerance: 0.05\n");
    ProbeRetryTracker& tracker = module->tracker();
    struct Case {
        const char* name;
        std::vector<double> ranges;       // one pass each, from a fresh run
        std::vector<std::string> verdicts;
        // The first pass has nothing to compare with and counts 0. After that a larger range adds
        // one and a smaller one takes one away, not below 0: 0.20, 0.25, 0.31, 0.10 gives 0, 1, 2,
        // 1.
        std::vector<int> growth;          // growth count after each pass
        bool fails;                       // failure() after the last pass
    };
    const std::vector<Case> cases = {
        {"exactly the tolerance is done", {0.05}, {"done"}, {0}, false},
        {"a hair above retries", {0.0501}, {"retry"}, {0}, false},
        {"growth counts up and down", {0.20, 0.25, 0.31, 0.10}, {"retry", "retry", "retry", "retry"}, {0, 1, 2, 1},
         true},
        {"a range that shrinks keeps going", {0.20, 0.10, 0.08}, {"retry", "retry", "retry"}, {0, 0, 0}, false},
        {"the retries used up", {0.20, 0.10, 0.09, 0.08}, {"retry", "retry", "retry", "retry"}, {0, 0, 0, 0}, true},
        {"growth within 1e-7 is no growth", {0.2, 0.20000005, 0.2}, {"retry", "retry", "retry"}, {0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tracker.begin_run();
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            // The range is the highest value less the lowest, so the half value in between must
            // not change it.
            EXPECT_EQ(tracker.evaluate({0.0, c.ranges[i], c.ranges[i] / 2}), c.verdicts[i]) << i;
            EXPECT_EQ(tracker.growth_count(), c.growth[i]) << i;
        }
        EXPECT_EQ(!tracker.failure().empty(), c.fails) << tracker.failure();
    }
    // The message names the last range.
    tracker.begin_run();
    // Four passes are the first one plus the three retries. The range shrinks throughout, so only
    // the used up retries can be the cause.
    for (double range : {0.2, 0.19, 0.18, 0.17})
        tracker.evaluate({0.0, range});
    EXPECT_EQ(tracker.failure(),
              "Probed points range 0.170000 mm still exceeds the tolerance 0.050000 mm after 3 retries");
    tracker.begin_run();
    // Only two of the three retries are spent here. Two growths in a row bring the count to 2,
    // which ends the run early with the other message.
    for (double range : {0.2, 0.3, 0.4})
        tracker.evaluate({0.0, range});
    EXPECT_EQ(tracker.failure(), "Probed points range 0.400000 mm keeps growing; levelling stopped");
}

// The options take effect in begin_run, not when the module is made. An upper case option wins
// over its lower case twin, and one that is absent reads as 0. RETRIES of 50 is reported and cut
// to 30, while RETRY_TOLERANCE of 2 is reported but stays 2.
TEST_F(ZTiltTest, RunOptionsAreReadAtEveryStartAndClamped)
{
    struct Case {
        const char* options;
        int retries;
        double tolerance;
        const char* printed;  // part of what the getters printed, "" for nothing
    };
    const std::vector<Case> cases = {
        {"", 0, 0.0, ""},
        {"retries: 4\nretry_tolerance: 0.02\n", 4, 0.02, ""},
        {"retries: 4\nRETRIES: 6\n", 6, 0.0, ""},
        {"RETRIES: 50\n", 30, 0.0, "RETRIES must have maximum of 30"},
        {"retry_tolerance: 0.02\nRETRY_TOLERANCE: 2\n", 0, 2.0, "RETRY_TOLERANCE must have maximum of 1"},
    };
    for (const Case& c : cases) {
        // Starts from an empty configuration, so that no option of the case before is left in it.
        config = ConfigFile(ConfigFile::USER_CONFIG);
        make(std::string("z_positions: 0,0\n") + c.options);
        ::testing::internal::CaptureStdout();
        // Capture begins after make and ends before the checks, so the text holds what begin_run
        // printed and no failure message of the test itself.
        module->tracker().begin_run();
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(module->tracker().retries(), c.retries) << c.options;
        EXPECT_DOUBLE_EQ(module->tracker().tolerance(), c.tolerance) << c.options;
        if (*c.printed != '\0')
            EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        else
            EXPECT_EQ(printed, "") << c.options;
    }
}

TEST_F(ZTiltTest, FitTurnsTheProbedPlaneIntoOneAdjustmentPerPivot)
{
    make("z_positions: 0,110 | 220,110\n");
    struct Case {
        const char* name;
        double a, b, c;
        std::vector<double> offsets;
        std::vector<double> adjustments;
    };
    // The probe closes at its held Z offset over a bed at height 0.
    const std::vector<Case> cases = {
        {"level bed", 0.0, 0.0, 0.5, {0, 0, 0.5}, {0.0, 0.0}},
        {"tilted along X", 0.001, 0.0, 0.5, {0, 0, 0.5}, {0.0, 0.22}},
        {"tilted both ways, raised", 0.001, 0.0005, 0.7, {0, 0, 0.5}, {0.255, 0.475}},
        {"probe beside the nozzle", 0.001, 0.0, 0.5, {10, -5, 0.5}, {-0.01, 0.21}},
        {"probe closing below the nozzle's Z 0", 0.001, 0.0, -0.3, {0, 0, -0.5}, {0.2, 0.42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        module->tracker().begin_run();
        // Retries and tolerance are both 0 here, and the verdict is then empty even for the level
        // bed.
        EXPECT_EQ(module->probe_finalize(c.offsets, plane(c.a, c.b, c.c)), "");
        ASSERT_EQ(module->last_adjustments().size(), 2u);
        for (size_t i = 0; i < 2; ++i)
            EXPECT_NEAR(module->last_adjustments()[i], c.adjustments[i], 1e-4) << i;
        // The smaller adjustment's stepper stays, the other rises by the difference.
        EXPECT_NEAR(machine->travel[0] - machine->travel[1], c.adjustments[0] - c.adjustments[1], 1e-4);
        // One machine serves all the cases, so the distance travelled has to be zeroed or it would
        // add up into the next case.
        machine->travel.assign(2, 0.0);
        EXPECT_FALSE(module->status().applied());
    }
}

// The tilted plane has a range of 0.18 against a tolerance of 0.05, the same on each pass. Nothing
// grows, so it is the two retries that run out, and the third pass turns "retry" into "error".
TEST_F(ZTiltTest, VerdictsMarkTheStatusAndAFailingRunEndsInError)
{
    make("z_positions: 0,110 | 220,110\nretries: 2\nretry_tolerance: 0.05\n");
    module->status().clear();
    module->tracker().begin_run();
    EXPECT_EQ(module->probe_finalize({0, 0, 0.5}, plane(0.0, 0.0, 0.5)), "done");
    EXPECT_TRUE(module->status().applied());

    // The run above left the flag set. Without this the last check could see that run's result
    // instead of this one's.
    module->status().clear();
    module->tracker().begin_run();
    std::vector<std::string> verdicts;
    for (int pass = 0; pass < 3; ++pass)
        verdicts.push_back(module->probe_finalize({0, 0, 0.5}, plane(0.001, 0.0, 0.5)));
    EXPECT_EQ(verdicts, (std::vector<std::string>{"retry", "retry", "error"}));
    EXPECT_FALSE(module->status().applied());
}

} // namespace
