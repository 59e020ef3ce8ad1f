// The print statistics on a clock the test sets: durations through pauses,
// cancels and prints that never extrude, the layer counters, the speed modes,
// what a reset keeps, the local task id and the listener table.
#include "jobs/print_stats.h"
#include "tests/jobs/print_job_fixture.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// One step of a print's life at a time on the clock. "snap" checks the
// snapshot's total and print durations.
struct Step {
    // Absolute clock reading in seconds, not a delay; the steps of a case are written in rising
    // order.
    double time;
    std::string action;  // start, extrude, pause, pausing, cancel, complete, snap
    // The two expected values are read only by a "snap" step, so the other steps leave them at
    // zero.
    double total = 0.0;
    double print = 0.0;
};

struct StatsDurationCase {
    std::string name;
    std::vector<Step> steps;
};

// Each case gets its own fixture, so it begins with fresh statistics and an empty listener table.
struct DurationTest : PrintJobFixture, ::testing::WithParamInterface<StatsDurationCase> {};

TEST_P(DurationTest, DurationsFollowTheSteps)
{
    start();
    double e = 0.0;
    for (const Step& step : GetParam().steps) {
        // The statistics read this variable through the function the fixture gave to set_clock(),
        // so it has to be set before the step acts.
        clock = step.time;
        SCOPED_TRACE(step.action + " at " + std::to_string(step.time));
        if (step.action == "start") {
            stats->mark_printing();
        } else if (step.action == "extrude") {
            // E positions are absolute here, so the target must grow for filament to move: the
            // first extrude step sends E5, a second would send E10.
            e += 5.0;
            run("G1 E" + std::to_string(e));
            stats->publish_host_values();  // as the print timer does after each file line
        } else if (step.action == "pausing") {
            stats->mark_pausing();
        } else if (step.action == "pause") {
            stats->mark_paused();
        } else if (step.action == "cancel") {
            stats->mark_cancelled();
        } else if (step.action == "complete") {
            stats->mark_complete();
        } else {
            // An action that matches none of the names above ends up here too, so a new kind of
            // step needs its own branch before this one.
            PrintStatsInfo info = snapshot();
            EXPECT_DOUBLE_EQ(info.total_duration, step.total);
            EXPECT_DOUBLE_EQ(info.print_duration, step.print);
        }
    }
}

// In "two pauses" the snapshot at 102 sees no extrusion yet, so 2 s count as preparation. The
// pauses last 104 to 110 and 112 to 115, 9 s together. At 120 the total is 20 and the print time
// 20 - 2 - 9 = 9. In the cancel case no snapshot falls between the start at 100 and the extrusion
// at 101, so no preparation is taken off and 103 gives 3 and 3. A finish freezes both figures: the
// cancel at 105 still gives 5 at 120.
INSTANTIATE_TEST_SUITE_P(
    PrintStats, DurationTest,
    ::testing::Values(
        // Before the first extrusion is seen, the time counts as preparation.
        StatsDurationCase{"two pauses",
                     {{100, "start"},
                      {102, "snap", 2, 0},
                      {102, "extrude"},
                      {104, "pausing"},
                      {104, "pause"},
                      {106, "pause"},  // a second pause keeps the first one's start
                      {108, "snap", 8, 2},
                      {110, "start"},
                      {112, "pause"},
                      {115, "start"},
                      {120, "snap", 20, 9}}},
        StatsDurationCase{"double cancel keeps the first finish",
                     {{100, "start"},
                      {101, "extrude"},
                      {103, "snap", 3, 3},
                      {105, "cancel"},
                      {109, "cancel"},
                      {120, "snap", 5, 5}}},
        StatsDurationCase{"never extrudes",
                     {{100, "start"}, {110, "snap", 10, 0}, {130, "snap", 30, 0}, {140, "complete"},
                      {150, "snap", 40, 0}}},
        StatsDurationCase{"restart without a pause adds no pause",
                     {{100, "start"}, {100, "extrude"}, {101, "snap", 1, 1}, {105, "start"},
                      {110, "snap", 10, 10}}}),
    case_name<StatsDurationCase>);

// `total` is the live counter and `info_total` the copy inside the file's metadata; the two are
// expected to stay equal.
struct LayerCase {
    std::string name;
    std::string line;
    int current;
    int total;
    unsigned info_total;
};

struct LayerTest : PrintJobFixture, ::testing::WithParamInterface<LayerCase> {};

TEST_P(LayerTest, CountersFollowTheRules)
{
    start();
    // Starting from layer 2 of 20 lets a counter that was left alone be told apart from one set to
    // zero.
    run("SET_PRINT_STATS_INFO CURRENT_LAYER=2 TOTAL_LAYERS=20");
    run(GetParam().line);
    PrintStatsInfo info = snapshot();
    EXPECT_EQ(info.curr_layer, GetParam().current);
    EXPECT_EQ(info.total_layers, GetParam().total);
    EXPECT_EQ(info.file_info.total_layers, GetParam().info_total);
}

// The cap applies when both values come in one command: 12 of 10 becomes 10, while 30 sent alone
// stays 30 beside the old total of 20. A value that is no integer rejects the whole line, so the
// valid TOTAL_LAYERS=5 next to it is not taken either and 2 of 20 remains.
INSTANTIATE_TEST_SUITE_P(
    PrintStats, LayerTest,
    ::testing::Values(LayerCase{"capped at the total", "SET_PRINT_STATS_INFO CURRENT_LAYER=12 TOTAL_LAYERS=10", 10, 10, 10},
                      LayerCase{"negative layer counts as the top", "SET_PRINT_STATS_INFO CURRENT_LAYER=-3 TOTAL_LAYERS=10",
                                10, 10, 10},
                      LayerCase{"current alone is not capped", "SET_PRINT_STATS_INFO CURRENT_LAYER=30", 30, 20, 20},
                      LayerCase{"total alone", "SET_PRINT_STATS_INFO TOTAL_LAYERS=7", 2, 7, 7},
                      LayerCase{"both zero change nothing", "SET_PRINT_STATS_INFO CURRENT_LAYER=0", 2, 20, 20},
                      LayerCase{"no integer changes nothing", "SET_PRINT_STATS_INFO CURRENT_LAYER=x TOTAL_LAYERS=5", 2,
                                20, 20}),
    case_name<LayerCase>);

struct SpeedCase {
    std::string name;
    int percent;
    double mode;
};

struct SpeedModeTest : PrintJobFixture, ::testing::WithParamInterface<SpeedCase> {};

// The mode is 1 below 100 percent, 2 at exactly 100 and 3 above it.
TEST_P(SpeedModeTest, ModeComparesTheFactorWithHundred)
{
    start();
    run("M220 S" + std::to_string(GetParam().percent));
    EXPECT_EQ(snapshot().print_speed_mode, GetParam().mode);
}

INSTANTIATE_TEST_SUITE_P(PrintStats, SpeedModeTest,
                         ::testing::Values(SpeedCase{"half", 50, 1.0}, SpeedCase{"exact", 100, 2.0},
                                           SpeedCase{"faster", 130, 3.0}),
                         case_name<SpeedCase>);

using PrintStatsTest = PrintJobFixture;

TEST_F(PrintStatsTest, ResetKeepsTheFileNameLayersAndMetadata)
{
    start();
    // The source 1 and the task id are set together but part ways at the reset: the source stays,
    // the id falls back to "0". Of the path, the snapshot shows just the last component.
    stats->set_file("/mnt/UDISK/models/cube.gcode", 1, "task-7");
    SliceParam info = slice_param_zero();
    info.layer_height = 0.2;
    slice_param_set_text(info.filament_type, "PLA");
    stats->set_file_info(info);
    run("SET_PRINT_STATS_INFO CURRENT_LAYER=3 TOTAL_LAYERS=40");
    stats->mark_printing();
    // The error gives the reset both a state and a message to clear.
    stats->mark_error("nozzle clogged");

    stats->reset();
    PrintStatsInfo after = snapshot();
    EXPECT_STREQ(after.filename, "cube.gcode");
    EXPECT_EQ(after.total_layers, 40);
    EXPECT_EQ(after.curr_layer, 0);
    EXPECT_EQ(after.file_info.layer_height, 0.2);
    EXPECT_STREQ(after.file_info.filament_type, "PLA");
    EXPECT_EQ(after.src, 1);
    EXPECT_STREQ(after.taskid, "0");
    EXPECT_EQ(after.state, PRINT_STATE_STANDBY);
    EXPECT_EQ(after.message, "");
}

// The pause runs from mark_pausing() at 102, not from mark_paused() at 104, until the print goes
// on at 110. Print time is therefore 2 s before it plus 1 s after it, 3 in all, out of a total of
// 11.
TEST_F(PrintStatsTest, ThePauseMovesCountNeitherFilamentNorPrintTime)
{
    start();
    clock = 100;
    stats->mark_printing();
    run("G1 E5");
    stats->publish_host_values();
    clock = 102;
    stats->mark_pausing();
    // The pause retracts 2 mm, which takes it two seconds.
    run("G1 E3");
    stats->publish_host_values();
    clock = 104;
    stats->mark_paused();
    EXPECT_DOUBLE_EQ(snapshot().filament_used, 5.0);
    // The resume feeds the filament back, then the print goes on.
    clock = 110;
    run("G1 E5");
    // Published while the state is still paused, so the 2 mm fed back are not counted. Only the
    // move from E5 to E7 after mark_printing() adds to the 5 mm, giving 7; with the two calls
    // swapped the feed would count as printed filament.
    stats->publish_host_values();
    stats->mark_printing();
    run("G1 E7");
    stats->publish_host_values();
    clock = 111;
    PrintStatsInfo info = snapshot();
    EXPECT_DOUBLE_EQ(info.filament_used, 7.0);
    EXPECT_DOUBLE_EQ(info.print_duration, 3.0);
    EXPECT_DOUBLE_EQ(info.total_duration, 11.0);
}

TEST_F(PrintStatsTest, LocalTaskIdPerScreenPrintAndNoneForCloudPrints)
{
    start();
    stats->set_file("/mnt/UDISK/a.gcode", 0, "0");
    stats->mark_printing();
    std::string first = snapshot().localtask;
    // The id has the text form of a version 4 UUID: 32 hex digits and 4 hyphens, with the version
    // digit at index 14.
    ASSERT_EQ(first.size(), 36u);
    EXPECT_EQ(first[8], '-');
    EXPECT_EQ(first[14], '4');
    // Kept across a pause and across M117.
    stats->mark_paused();
    // From the paused state this call is a resume, so it must not draw a new id; the next file
    // selected for a local print does get one.
    stats->mark_printing();
    run("M117 hello");
    EXPECT_EQ(std::string(snapshot().localtask), first);

    stats->set_file("/mnt/UDISK/b.gcode", 1, "cloud-1");
    stats->mark_printing();
    EXPECT_STREQ(snapshot().localtask, "0");
    EXPECT_STREQ(snapshot().taskid, "cloud-1");

    stats->set_file("/mnt/UDISK/c.gcode", 0, "0");
    stats->mark_printing();
    std::string third = snapshot().localtask;
    EXPECT_EQ(third.size(), 36u);
    EXPECT_NE(third, first);
}

TEST_F(PrintStatsTest, ListenersHearEveryChangeAndTheSeventeenthIsRefused)
{
    // The listener keeps references to these locals. The fixture's destructor empties the static
    // table, and no state changes between the end of the test body and that point.
    std::vector<int> heard;
    std::vector<PrintState> states;
    // A listener may take a snapshot: the lock is released before it runs.
    ASSERT_EQ(PrintStats::register_callback([&](int code) {
                  heard.push_back(code);
                  states.push_back(stats->get_status(clock).state);
              }),
              0);
    // Counting starts at 1 because the listener above already holds a slot.
    for (int i = 1; i < PrintStats::LISTENER_SLOTS; ++i)
        EXPECT_EQ(PrintStats::register_callback([](int) {}), 0);
    EXPECT_EQ(PrintStats::register_callback([](int) {}), -1);

    stats->mark_printing();
    stats->mark_pausing();
    stats->mark_paused();
    stats->mark_cancelled();
    stats->mark_pausing();  // refused after a cancel: no change, no call
    // Five calls give four codes, since the refused one is silent; the code is 1 whichever state
    // was entered.
    EXPECT_EQ(heard, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_EQ(states, (std::vector<PrintState>{PRINT_STATE_PRINTING, PRINT_STATE_PAUSING, PRINT_STATE_PAUSED,
                                               PRINT_STATE_CANCELLED}));
}

// M117 restarts the figures of a print under way only: in any other state
// it changes neither the state nor the figures of the print that ended.
TEST_F(PrintStatsTest, M117RestartsOnlyAPrintUnderWay)
{
    const struct {
        const char* name;
        std::function<void(PrintStats&)> to_state;
        PrintState state;
        double total;  // the total duration 10 s later, after M117 at 105
    } cases[] = {
        {"standby", [](PrintStats&) {}, PRINT_STATE_STANDBY, 0.0},
        {"complete", [](PrintStats& s) { s.mark_printing(); s.mark_complete(); }, PRINT_STATE_COMPLETE, 0.0},
        {"cancelled", [](PrintStats& s) { s.mark_printing(); s.mark_cancelled(); }, PRINT_STATE_CANCELLED, 0.0},
        {"paused", [](PrintStats& s) { s.mark_printing(); s.mark_paused(); }, PRINT_STATE_PAUSED, 10.0},
        {"printing", [](PrintStats& s) { s.mark_printing(); }, PRINT_STATE_PRINTING, 5.0},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock = 100.0;
        // One statistics object serves all rows, so the reset takes it back to standby before the
        // next row; the first row relies on that and does nothing itself.
        stats->reset();
        c.to_state(*stats);
        clock = 105.0;
        run("M117 hello");
        clock = 110.0;
        EXPECT_EQ(snapshot().state, c.state);
        // M117 at 105 restarts a running print, so 110 shows 5 s; a paused print keeps its start
        // at 100 and shows 10. For the other rows only the state is compared.
        if (c.state == PRINT_STATE_PRINTING || c.state == PRINT_STATE_PAUSED) {
            EXPECT_DOUBLE_EQ(snapshot().total_duration, c.total);
        }
    }
}

TEST_F(PrintStatsTest, ErrorMessageStaysUntilTheNextStart)
{
    start();
    stats->mark_printing();
    stats->mark_error("Failed to open file x");
    EXPECT_EQ(snapshot().state, PRINT_STATE_ERROR);
    EXPECT_EQ(snapshot().message, "Failed to open file x");
    std::string seen;
    // Registered after the error, so `seen` is filled by the next start alone. It holds the old
    // text only if the listeners are called before the message is cleared.
    PrintStats::register_callback([&](int) { seen = stats->get_status(clock).message; });
    stats->mark_printing();
    EXPECT_EQ(seen, "Failed to open file x");  // the listeners still see it
    EXPECT_EQ(snapshot().message, "");
}

} // namespace
