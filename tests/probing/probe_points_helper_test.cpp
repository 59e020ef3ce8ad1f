// The probe-point runner over a scripted machine: the points it reads, the
// travel between them (offsets, a point's own Z), the finish function and
// its "retry", automatic runs with their listener codes and failures, and
// manual runs stepping from point to point with ACCEPT.
#include "host/gcode_command.h"
#include "probing/manual_probe_helper.h"
#include "probing/printer_probe.h"
#include "probing/probe_points_helper.h"
#include "tests/probing/probe_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Points = std::vector<std::vector<double>>;

// build() writes a configuration, makes a scripted probe unless told to leave it out, and makes
// the runner with a finish function that stores what it was given. start() hands one command to
// the runner, and the tests compare moves, stored passes and listener codes. The probe is given a
// plain pointer to the wrapper, which is declared first and so outlives it on destruction.
struct ProbePointsTest : ProbeFixture {
    std::unique_ptr<CountingWrapper> wrapper;
    std::unique_ptr<PrinterProbe> probe;
    std::unique_ptr<ProbePointsHelper> runner;
    std::vector<Points> passes;
    std::vector<std::vector<double>> offsets_seen;
    // Counts down in the finish function: with 1, the first pass is answered "retry" and the
    // second gets finish_outcome, so two passes are stored.
    int retries_left = 0;
    std::string finish_outcome = "done";  // what the finish function says once no retry is left
    // No object lives at this address. It serves as an identity for the probe's switch and must
    // not be dereferenced.
    DSP_limit* const endstop = reinterpret_cast<DSP_limit*>(0x10);

    // `probe_section`: the options of the probe module ("" for none at all).
    void build(const std::string& runner_options, const std::string& probe_section = "x_offset: 25\ny_offset: -10\n",
               const Points& defaults = {}, const std::string& probe_name = "bed_mesh_probe")
    {
        // runner_options lands inside the [bed_mesh] section and has to end with a line break, or
        // the probe's section header would be glued to its last option. travels() relies on the
        // speed of 100.
        std::string text = "[bed_mesh]\nhorizontal_move_z: 5\nspeed: 100\n" + runner_options;
        if (!probe_section.empty())
            text += "[" + probe_name + "]\npin: PA1\nsamples: 1\nlift_speed: 20\n" + probe_section;
        configure(text);
        if (!probe_section.empty()) {
            wrapper = std::make_unique<CountingWrapper>(*config, probe_name);
            probe = std::make_unique<PrinterProbe>(core.printer, probe_name, wrapper.get(), endstop, machine);
            if (probe_name == "bed_mesh_probe")
                core.printer.register_module("bed_mesh_probe", probe.get());
            else
                core.printer.register_module("probe", probe.get());
        }
        runner = std::make_unique<ProbePointsHelper>(
            core.printer, machine, "bed_mesh",
            [this](const std::vector<double>& offsets, const Points& results) {
                offsets_seen.push_back(offsets);
                passes.push_back(results);
                if (retries_left > 0) {
                    --retries_left;
                    return std::string("retry");
                }
                return finish_outcome;
            },
            defaults);
        ready();
        machine.position = {0.0, 0.0, 10.0, 0.0};
    }
    // Takes at most one NAME=value word and calls the runner directly, past the dispatcher.
    // "BED_MESH_CALIBRATE METHOD=manual" sets METHOD to manual; a second word would end up in the
    // first one's value.
    void start(const std::string& line)
    {
        GCodeCommand::Parameters parameters;
        size_t space = line.find(' ');
        std::string name = line.substr(0, space);
        if (space != std::string::npos) {
            std::string word = line.substr(space + 1);
            parameters[word.substr(0, word.find('='))] = word.substr(word.find('=') + 1);
        }
        GCodeCommand command = core.gcode->make_command(name, line, parameters);
        runner->run(command);
    }
    // The XY spots the nozzle travelled to at horizontal_move_z or a point's Z.
    std::vector<std::vector<double>> travels()
    {
        std::vector<std::vector<double>> spots;
        for (const auto& move : machine.moves)
            if (move.speed == 100.0)
                spots.push_back(move.xyz);
        return spots;
    }
};

TEST_F(ProbePointsTest, PointsComeFromTheDefaultsAndTheOptionAndShortLinesAreDropped)
{
    const struct {
        const char* name;
        Points defaults;
        const char* option;
        Points points;
        bool message;
    } cases[] = {
        {"option only", {}, "points: 10,20\n", {{10, 20}}, false},
        {"defaults without option", {{1, 2}}, "", {{1, 2}}, false},
        {"defaults, then the option", {{1, 2}}, "points: 10,20\n", {{1, 2}, {10, 20}}, false},
        {"a piece that is no number is 0", {}, "points: 10,abc,3\n", {{10, 0, 3}}, false},
        {"a line of one number is dropped", {}, "points: 10\n", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        build(c.option, "", c.defaults);
        EXPECT_EQ(runner->points, c.points);
        std::vector<std::string> found = messages("probe");
        bool dropped = std::any_of(found.begin(), found.end(), [](const std::string& line) {
            return line.find("bed_mesh") != std::string::npos && line.find("points") != std::string::npos;
        });
        EXPECT_EQ(dropped, c.message);
    }
    // A "points" text of several lines, one of them empty.
    int dropped = 0;
    EXPECT_EQ(parse_probe_points("1,2\n\n3,4,5\n7", &dropped), (Points{{1, 2}, {3, 4, 5}}));
    EXPECT_EQ(dropped, 2);
}

TEST_F(ProbePointsTest, RequiringMorePointsThanHeldOnlyPrints)
{
    build("points: 10,10\n", "");
    runner->points.push_back({20, 20});
    testing::internal::CaptureStdout();
    // Two points are held here, so asking for three prints the message and returns. The next call
    // supplies three and prints nothing more, so the captured text is that one line.
    runner->require_points(3);
    runner->set_points({{1, 1}, {2, 2}, {3, 3}}, 3);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Need at least 3 probe points for bed_mesh\n");
    EXPECT_EQ(runner->points.size(), 3u);
}

TEST_F(ProbePointsTest, AutomaticRunsTravelProbeAndFinish)
{
    // With offsets 25 and -10 the nozzle has to stand at 100 - 25 = 75 and 50 + 10 = 60 for the
    // probe to be over 100,50. The third number is horizontal_move_z, 5, unless the point brings
    // its own, such as 8.
    const struct {
        const char* name;
        const char* points;
        bool use_offsets;
        int retries;
        std::vector<std::vector<double>> travels;
        size_t passes;
        const char* outcome = "done";
        unsigned code = 0;  // the listener code of the run
    } cases[] = {
        {"no points: finish at once", "", false, 0, {}, 1},
        {"the probe's offsets shift the nozzle", "points: 100,50\n", true, 0, {{75, 60, 5}}, 1},
        {"without offsets the nozzle goes to the point", "points: 100,50\n", false, 0, {{100, 50, 5}}, 1},
        {"a point's own Z", "points: 100,50,8\n", false, 0, {{100, 50, 8}}, 1},
        {"retry once: every point twice", "points: 100,50\n", false, 1, {{100, 50, 5}, {100, 50, 5}}, 2},
        {"a finish that fails fails the run", "points: 100,50\n", false, 0, {{100, 50, 5}}, 1, "error", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.points);
        // Assigning keeps the same machine object, which the probe and the runner were given,
        // while the moves of the earlier case disappear. The start position set by build() goes
        // too and is set again.
        machine = ScriptedProbingMachine();
        machine.position = {0.0, 0.0, 10.0, 0.0};
        // The bed rises with X, so a measured height tells where the nozzle stood: 0.75 at X 75, 1
        // at X 100.
        machine.bed = [](double x, double) { return x / 100.0; };
        runner->set_use_offsets(c.use_offsets);
        passes.clear();
        codes.clear();
        retries_left = c.retries;
        finish_outcome = c.outcome;
        if (c.code == 0)
            start("BED_MESH_CALIBRATE");
        else
            EXPECT_THROW(start("BED_MESH_CALIBRATE"), std::runtime_error);
        EXPECT_EQ(travels(), c.travels);
        ASSERT_EQ(passes.size(), c.passes);
        EXPECT_EQ(passes.back().size(), runner->points.size()) << "the last pass's results only";
        if (!runner->points.empty()) {
            EXPECT_NEAR(passes.back()[0][2], c.travels.back()[0] / 100.0, 1e-12);
        }
        EXPECT_EQ(offsets_seen.back(), (std::vector<double>{25, -10, -1}));
        // One code for the whole run, not one per pass: the retried run expects a single 0.
        EXPECT_EQ(codes, std::vector<unsigned>{c.code});
        EXPECT_EQ(machine.moves.front().xyz[2], 5.0) << "first up to the travel height";
        EXPECT_EQ(machine.moves.front().speed, 20.0) << "at the probe's lift speed";
        EXPECT_FALSE(probe->series_open);
        EXPECT_GE(machine.queue_flushes, 1);
    }
}

TEST_F(ProbePointsTest, AFailedSampledProbeEndsTheRunWithoutFinish)
{
    build("", "x_offset: 0\nsamples_tolerance_retries: 0\n");
    runner->points = {{10, 10}, {20, 20}};
    // The first point triggers and the second misses, so the run fails with one result already in
    // hand. That result is discarded: finish is not called, and start() returns without an
    // exception, unlike after a failed finish.
    machine.misses = {false, true};
    start("BED_MESH_CALIBRATE");
    EXPECT_TRUE(passes.empty());
    EXPECT_EQ(codes, std::vector<unsigned>{1});
    std::vector<std::string> found = messages("probe");
    EXPECT_NE(std::find(found.begin(), found.end(), "Error:bed mesh probe error\n"), found.end());
    EXPECT_FALSE(probe->series_open);
    EXPECT_EQ(wrapper->series_state, "OFF");
}

TEST_F(ProbePointsTest, TheMainProbeNotifiesNothingAndWarnsOfAHighOffset)
{
    build("points: 10,10\n", "z_offset: -6\n", {}, "probe");
    testing::internal::CaptureStdout();
    start("PROBE_POINTS");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("horizontal_move_z can't be less than probe's z_offset\n"), std::string::npos);
    EXPECT_EQ(passes.size(), 1u) << "probed all the same";
    EXPECT_TRUE(codes.empty());
}

TEST_F(ProbePointsTest, ManualRunsStepFromPointToPointWithAccept)
{
    const char* const points = "points: 10,10\n";
    for (const char* line : {"BED_MESH_CALIBRATE METHOD=manual", "BED_MESH_CALIBRATE"}) {
        SCOPED_TRACE(line);
        // The second: no probe module, so manual all the same.
        machine = ScriptedProbingMachine();
        // The first round has a probe with an X offset and asks for manual; the second has no
        // probe section at all. Both must give the same spots and results.
        build(points, std::string(line).find("manual") != std::string::npos ? "x_offset: 25\n" : "");
        runner->points = {{10, 10}, {30, 10}, {30, 40}};
        // Offsets are switched on, yet the nozzle is expected at the points themselves and finish
        // gets 0,0,0: a manual run measures with the nozzle.
        runner->set_use_offsets(true);
        passes.clear();
        codes.clear();
        start(line);
        ASSERT_TRUE(ManualProbeHelper::running());
        for (int i = 0; i < 3; ++i) {
            // From the travel height of 5, TESTZ Z=-4 brings the nozzle to 1, the height ACCEPT
            // then stores. The third ACCEPT has no further point to go to and leads to finish.
            run("TESTZ Z=-4");
            run("ACCEPT");
        }
        EXPECT_FALSE(ManualProbeHelper::running());
        // Manual runs lift at the travel speed too: the spots visited, in order.
        std::vector<std::vector<double>> visited;
        // Leaves out the lift above the start at X0 Y0 and merges repeats in a row, which come
        // from lifting to 5 over a point after probing it.
        for (const std::vector<double>& spot : travels())
            if ((spot[0] != 0.0 || spot[1] != 0.0) && (visited.empty() || visited.back() != spot))
                visited.push_back(spot);
        EXPECT_EQ(visited, (std::vector<std::vector<double>>{{10, 10, 5}, {30, 10, 5}, {30, 40, 5}}));
        ASSERT_EQ(passes.size(), 1u);
        EXPECT_EQ(passes[0], (Points{{10, 10, 1}, {30, 10, 1}, {30, 40, 1}}));
        EXPECT_EQ(offsets_seen.back(), (std::vector<double>{0, 0, 0}));
        EXPECT_TRUE(codes.empty());
        // The next build has no probe section and would leave this probe in place, so it is taken
        // out here; otherwise the second round would still find it.
        probe.reset();
        core.printer.remove_module("bed_mesh_probe");
    }
}

TEST_F(ProbePointsTest, AnAbortedManualProbeEndsTheRunWithoutFinish)
{
    build("points: 10,10\n", "");
    runner->points = {{10, 10}, {30, 10}};
    start("BED_MESH_CALIBRATE");
    run("TESTZ Z=-4");
    run("ACCEPT");
    // The first point is already accepted when the second is aborted; its result does not reach
    // the finish function.
    run("ABORT");
    EXPECT_FALSE(ManualProbeHelper::running());
    EXPECT_TRUE(passes.empty());
}

}  // namespace
