// The resonance tester on a recording tool head, with host-mode
// accelerometers whose sampler never runs (a start is accepted, its stop
// gives an empty record): the accelerometers each axis uses, the order of
// probe points and axes, the replies, OUTPUT, the command errors, a failing
// start that stops the chips already started, the scripts' progress codes
// and the listener table.
#include "resonance/resonance_tester.h"

#include "tests/resonance/resonance_bench.h"
#include "tests/support/log_capture.h"
#include "ui/ui_printer_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// These lines carry no section header, so they have to follow options of [resonance_tester] in a
// configuration. The sweep covers 1 Hz, which keeps each run short.
const char* const SHORT_SWEEP = "min_freq: 40\nmax_freq: 41\n";

// Kept outside the fixture because the listener is a plain function with no object to write to. A
// function registered several times adds one entry for each registration.
std::vector<int> heard;
int hear(int code)
{
    heard.push_back(code);
    return 0;
}

struct ResonanceTesterTest : testing::Test {
    ResonanceBench bench;
    LogCapture log;

    // The codes outlive each test's fixture, so what an earlier test heard has to go before the
    // next one compares the list.
    void SetUp() override { heard.clear(); }
    // Replies and errors of the commands run so far.
    Lines replies() { return messages("gcode"); }
    // The log's messages of the tag, without their line ends.
    Lines messages(const std::string& tag)
    {
        // Works on its own list, so trimming leaves the captured log as it was. One line end is
        // removed from each message; an empty message is skipped because back() needs a character.
        Lines found = log.messages(tag);
        for (std::string& line : found)
            if (!line.empty() && line.back() == '\n')
                line.pop_back();
        return found;
    }
    Lines errors()
    {
        Lines found;
        // A failed command can also leave the bare line "Error:error". It is skipped so that one
        // failing command counts as one failure, which the size checks in the tests rely on. rfind
        // with position 0 matches at the start of the line only.
        for (const std::string& line : replies())
            if (line.rfind("Error:", 0) == 0 && line != "Error:error")
                found.push_back(line);
        return found;
    }
    // Events that are not sweep lines (the M204 of each step).
    Lines outline()
    {
        Lines found;
        for (const std::string& event : bench.events)
            if (event.rfind("M204", 0) != 0 && event.rfind("SET_VELOCITY_LIMIT", 0) != 0)
                found.push_back(event);
        return found;
    }
};

TEST_F(ResonanceTesterTest, AccelerometerNamesGiveTheirAxisLabels)
{
    // Two options that name the same chip, once the spaces around the name are trimmed, give one
    // entry labelled xy. Two different chips give an entry each, and accel_chip is then ignored:
    // the third row has three options but two names.
    const struct {
        const char* options;
        std::vector<std::pair<std::string, std::string>> names;
    } cases[] = {
        {"accel_chip: adxl345\n", {{"xy", "adxl345"}}},
        {"accel_chip_x: adxl345 a\naccel_chip_y:  adxl345 a \n", {{"xy", "adxl345 a"}}},
        {"accel_chip_x: adxl345 a\naccel_chip_y: adxl345 b\naccel_chip: adxl345\n",
         {{"x", "adxl345 a"}, {"y", "adxl345 b"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // A new bench for each row, so the output searched below comes from this row's
        // configuration alone.
        ResonanceBench local;
        local.build(std::string("[resonance_tester]\n") + c.options);
        EXPECT_EQ(local.tester->accel_chip_names(), c.names);
        EXPECT_EQ(local.tester->accelerometers().size(), c.names.size());
        EXPECT_NE(local.output.find("----------------------------chip[1] = " + c.names[0].second + "\n"),
                  std::string::npos)
            << "no such section here";
    }
}

TEST_F(ResonanceTesterTest, EachPointTestsEachAxisInTurn)
{
    // The two lines at the end are the probe points, so the run covers 2 points with 2 axes each.
    bench.build(std::string("[resonance_tester]\naccel_chip: adxl345\nmove_speed: 50\n") + SHORT_SWEEP, {"adxl345"},
                "10,20,30\n40,50,60");
    bench.run("SHAPER_CALIBRATE_ENGINEERING");
    // A point gives one move, then "idle", "dwell 0.5", "idle" for each axis: 1 + 2 * 3 = 7
    // events, 14 for both points. The second idle of an axis is the wait for its sweep.
    EXPECT_EQ(outline(), (Lines{"move 10,20,30", "idle", "dwell 0.5", "idle", "idle", "dwell 0.5", "idle",
                                "move 40,50,60", "idle", "dwell 0.5", "idle", "idle", "dwell 0.5", "idle"}))
        << "point 1: x, y; point 2: x, y; each sweep waited for before its recording stops";
    EXPECT_TRUE(errors().empty()) << testing::PrintToString(errors());
    Lines testing_axis;
    // The reply ends after the space and names no axis, so it can only be counted: 2 points * 2
    // axes = 4.
    for (const std::string& reply : replies())
        if (reply == "Info:Testing axis ")
            testing_axis.push_back(reply);
    EXPECT_EQ(testing_axis.size(), 4u) << "before each of two axes at each point";
    // Each recording's figures, named by its axis (this chip's stop gives an empty record).
    Lines stats;
    for (const std::string& reply : replies())
        if (reply.find("accelerometer stats") != std::string::npos)
            stats.push_back(reply);
    EXPECT_EQ(stats, (Lines{"Info:x-axis accelerometer stats: no samples", "Info:y-axis accelerometer stats: no samples",
                            "Info:x-axis accelerometer stats: no samples",
                            "Info:y-axis accelerometer stats: no samples"}));
    // This command sets the flag although each recording was empty. SHAPER_CALIBRATE fails on such
    // recordings and leaves it unset.
    EXPECT_TRUE(bench.tester->calibrated());
    EXPECT_TRUE(ui_api_shaper_calibrated()) << "the interface sees the flag";
    ui_api_set_shaper_calibrated(false);
    EXPECT_FALSE(bench.tester->calibrated()) << "and clears it";
    EXPECT_FALSE(bench.chips[0]->is_measuring());

    // Without this, the four replies of the first run would still be found below.
    log.clear();
    bench.run("SHAPER_CALIBRATE_ENGINEERING AXIS=x");
    for (const std::string& reply : replies())
        EXPECT_NE(reply, "Info:Testing axis ") << "one axis";
}

TEST_F(ResonanceTesterTest, TheRecordingCoversTheSweepUpToTheAccelerometersLongest)
{
    const struct {
        const char* what;
        const char* parameters;
        int seconds;  // the recording asked for
    } cases[] = {
        {"a short sweep and its margin", " FREQ_START=40 FREQ_END=41", 21},
        {"the default sweep of some 181 s", "", 200},
        {"a sweep longer than the chip records", " HZ_PER_SEC=0.5", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResonanceBench local;
        local.build("[resonance_tester]\naccel_chip: adxl345\nprobe_points: 1,2,3\n", {"adxl345"});
        local.run(std::string("SHAPER_CALIBRATE_ENGINEERING AXIS=x") + c.parameters);
        // One axis at one probe point makes a single recording, so the capacity left in the store
        // is that recording's. 21 s need room for 21 * 3200 = 67200 samples; the other two rows
        // both end at 200 s, 640000 samples.
        EXPECT_EQ(accel_raw_store().capacity, c.seconds * 3200 * ACCEL_BYTES_PER_SAMPLE);
        EXPECT_EQ(local.output.find("errer"), std::string::npos) << "never more than the chip records";
    }
}

TEST_F(ResonanceTesterTest, OutputDecidesWhetherSpectraAreComputed)
{
    bench.build(std::string("[resonance_tester]\naccel_chip: adxl345\nprobe_points: 1,2,3\n") + SHORT_SWEEP,
                {"adxl345"});
    // The order of the list matters: in these rows its last item decides. "raw_data,resonances"
    // computes spectra, "resonances,raw_data" does not, and a list of empty items does not either.
    const struct {
        const char* output;
        bool spectra;
    } cases[] = {
        {"", true},  // the default: resonances
        {" OUTPUT=raw_data", false},
        {" OUTPUT=raw_data,resonances", true},
        {" OUTPUT=resonances,raw_data", false},
        {" OUTPUT=,,", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        // The rows share one bench, so its output has to hold the latest run alone: the second row
        // expects no spectrum right after the first one printed it.
        bench.run(std::string("TEST_RESONANCES AXIS=x") + c.output);
        EXPECT_EQ(bench.output.find("axis :xyx\n") != std::string::npos, c.spectra) << bench.output;
    }
    EXPECT_TRUE(errors().empty()) << testing::PrintToString(errors());
}

TEST_F(ResonanceTesterTest, CommandsThatNameNoTestAreErrors)
{
    // The configuration names a chip that the bench does not have. Building still succeeds; the
    // missing section shows only when a test asks for its accelerometer.
    bench.build("[resonance_tester]\naccel_chip: adxl345 missing\nprobe_points: 1,2,3\n" + std::string(SHORT_SWEEP),
                {"adxl345"});
    // The first three rows fail on AXIS itself, the last two on the chip. A value that is not a
    // lower-case axis name is read as a direction of two numbers like "1,1", so "5" is one number
    // short and "X" fails in std::stod, whose name is the text looked for.
    const struct {
        const char* line;
        const char* error;  // a part of the logged failure
    } cases[] = {
        {"TEST_RESONANCES", "needs AXIS"},
        {"TEST_RESONANCES AXIS=5", "needs two numbers"},
        {"TEST_RESONANCES AXIS=X", "stod"},
        {"TEST_RESONANCES AXIS=x", "no accelerometer section \"adxl345 missing\""},
        {"SHAPER_CALIBRATE AXIS=y", "no accelerometer section \"adxl345 missing\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        log.clear();
        bench.events.clear();
        bench.run(c.line);
        const Lines failures = errors();
        // Stops the test here if there is no failure, because the next line reads the first one.
        ASSERT_EQ(failures.size(), 1u) << testing::PrintToString(replies());
        EXPECT_NE(failures[0].find(c.error), std::string::npos) << failures[0];
        EXPECT_TRUE(bench.lines("M204").empty()) << "no sweep ran";
    }
    // An axis named other than x or y tests nothing: nothing fitted, calibrated all the same.
    log.clear();
    // This succeeds with the same missing chip: no axis matches z, so no accelerometer is looked
    // up.
    bench.run("SHAPER_CALIBRATE AXIS=z");
    EXPECT_TRUE(errors().empty()) << testing::PrintToString(errors());
    EXPECT_EQ(bench.events.back(), "move 1,2,3") << "still moved to the point";
    EXPECT_TRUE(bench.lines("SET_INPUT_SHAPER").empty());
    EXPECT_TRUE(bench.tester->calibrated());
}

TEST_F(ResonanceTesterTest, NoSpectrumForAnAxisFailsItsCalibrationAndSavesNothing)
{
    bench.build("[resonance_tester]\naccel_chip: adxl345\nprobe_points: 1,2,3\n" + std::string(SHORT_SWEEP),
                {"adxl345"});
    const std::string before = bench.bench.root.read_file("/user/printer_pelk.cfg");
    // Without AXIS both axes are calibrated. The single error names x and y together, so an axis
    // without vibration does not end the command before the other has been measured.
    bench.run("SHAPER_CALIBRATE");
    const Lines failures = errors();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("no vibration measured on axis x, y"), std::string::npos) << failures[0];
    EXPECT_TRUE(bench.lines("SET_INPUT_SHAPER").empty());
    EXPECT_EQ(bench.bench.root.read_file("/user/printer_pelk.cfg"), before);
    EXPECT_FALSE(bench.tester->calibrated());
}

TEST_F(ResonanceTesterTest, AShutdownDuringTheSweepFailsTheCalibrationAndSavesNothing)
{
    bench.build("[resonance_tester]\naccel_chip: adxl345\nprobe_points: 1,2,3\n" + std::string(SHORT_SWEEP),
                {"adxl345"});
    int waits = 0;
    // The wait after the sweep's moves finds the printer shut down.
    bench.toolhead->on_idle = [this, &waits] {
        // One axis at one point waits twice, before the sweep and after its moves, so the second
        // wait is the one wanted. Testing for equality enters the shutdown once, however many
        // waits follow.
        if (++waits == 2)
            bench.bench.printer.enter_shutdown_with_reason("MCU 'mcu' shut down (reason 6)");
    };
    const std::string before = bench.bench.root.read_file("/user/printer_pelk.cfg");
    bench.run("SHAPER_CALIBRATE AXIS=x");
    // The callback holds a reference to the local counter, while the bench lives on until the
    // fixture is destroyed. Removing it keeps a later wait from writing to a variable that is
    // gone.
    bench.toolhead->on_idle = nullptr;
    bool told = false;
    for (const std::string& line : replies())
        told = told || line.find("the printer shut down during the sweep of axis x") != std::string::npos;
    EXPECT_TRUE(told) << testing::PrintToString(replies());
    EXPECT_FALSE(bench.chips[0]->is_measuring());
    EXPECT_TRUE(bench.lines("SET_INPUT_SHAPER").empty());
    EXPECT_EQ(bench.bench.root.read_file("/user/printer_pelk.cfg"), before);
    EXPECT_FALSE(bench.tester->calibrated());
}

TEST_F(ResonanceTesterTest, AFailingStartStopsTheChipsAlreadyStarted)
{
    bench.build(std::string("[resonance_tester]\naccel_chip_x: adxl345 a\naccel_chip_y: adxl345 b\n"
                            "probe_points: 1,2,3\n") +
                    SHORT_SWEEP,
                {"adxl345 a", "adxl345 b"});
    ResonanceTester::register_callback(hear);
    // Both chips serve the diagonal, and only one measures at a time.
    bench.run("TEST_RESONANCES AXIS=1,1");
    Lines failures = errors();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("failed: resonance_tester error"), std::string::npos) << failures[0];
    EXPECT_FALSE(bench.chips[0]->is_measuring()) << "stopped before the error";
    EXPECT_TRUE(heard.empty()) << "no code for an axis of another name";
    EXPECT_TRUE(bench.lines("M204").empty()) << "the sweep had not begun";

    // The next test finds its chip free.
    log.clear();
    bench.run("TEST_RESONANCES AXIS=x OUTPUT=raw_data");
    EXPECT_TRUE(errors().empty()) << testing::PrintToString(errors());

    // A chip that another measurement holds fails x's start: code 0; y's: code 1.
    for (const auto& c : {std::make_pair("x", 0), std::make_pair("y", 1)}) {
        SCOPED_TRACE(c.first);
        heard.clear();
        // Holds the chip of the other axis, not the one under test: x uses chips[0], so chips[1]
        // is started. Since only one chip measures at a time, the axis cannot start even though
        // its own chip is idle.
        ADXL345& other = *bench.chips[c.second == 0 ? 1 : 0];
        ASSERT_EQ(other.start_measurements(-1, 10), 0);
        log.clear();
        bench.run(std::string("SHAPER_CALIBRATE AXIS=") + c.first);
        EXPECT_EQ(heard, std::vector<int>{c.second});
        ASSERT_EQ(errors().size(), 1u);
        // The stop is called directly here, so what it prints is captured and dropped. It has to
        // come in each round, because the next round starts the other chip.
        testing::internal::CaptureStdout();
        other.stop_measurements();
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(ResonanceTesterTest, ScriptsReportTheirProgress)
{
    bench.build("[resonance_tester]\naccel_chip: adxl345\nprobe_points: 1,2,3\n" + std::string(SHORT_SWEEP),
                {"adxl345"});
    ResonanceTester::register_callback(hear);
    // No vibration is measured here: each calibration fails inside the
    // script, which goes on.
    bench.run("SHAPER_CALIBRATE_SCRIPT");
    EXPECT_EQ(heard, (std::vector<int>{2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(bench.lines("G28"), Lines{"G28"});
    // The script calibrates the axes one after the other, so each failure is an error of its own,
    // unlike SHAPER_CALIBRATE without AXIS, which reports both in one.
    EXPECT_EQ(errors().size(), 2u) << "x and y each failed";

    // Homed already: the script homes all the same; the engineering one does not.
    heard.clear();
    // The events pile up from run to run; without clearing them the G28 of the first script would
    // be counted again.
    bench.events.clear();
    bench.run("SHAPER_CALIBRATE_SCRIPT");
    EXPECT_EQ(bench.lines("G28"), Lines{"G28"});
    heard.clear();
    bench.events.clear();
    log.clear();
    bench.run("SHAPER_CALIBRATE_SCRIPT_ENGINEERING");
    EXPECT_TRUE(bench.lines("G28").empty());
    EXPECT_EQ(heard, (std::vector<int>{2, 3})) << "a failing calibration ends the engineering script";
    // The limits have gone from the configured 40 and 41 to 1 and 20, and the failure does not put
    // them back.
    EXPECT_DOUBLE_EQ(bench.tester->sweep().min_freq(), 1.0);
    EXPECT_DOUBLE_EQ(bench.tester->sweep().max_freq(), 20.0);

    // A homing that fails ends the script after code 2.
    bench.homing_works = false;
    // Earlier runs left the tool head homed. Emptying this keeps that old state from passing for a
    // homing that worked.
    bench.toolhead->homed_axes = "";
    heard.clear();
    log.clear();
    bench.run("SHAPER_CALIBRATE_SCRIPT");
    EXPECT_EQ(heard, std::vector<int>{2});
    // The script reports this under its own tag, so errors(), which reads the "gcode" messages,
    // would not show it.
    EXPECT_EQ(messages("resonance_tester"), Lines{"Error:G28 failed"});
}

TEST_F(ResonanceTesterTest, TheSeventeenthListenerIsRefused)
{
    // The table must be empty at this point for all 16 registrations to succeed. The same function
    // is accepted each time: duplicates take a slot of their own, so one code is heard 16 times
    // below.
    for (int i = 0; i < ResonanceTester::LISTENER_SLOTS; ++i)
        EXPECT_EQ(ResonanceTester::register_callback(hear), 0) << i;
    EXPECT_EQ(ResonanceTester::register_callback(hear), -1);
    ResonanceTester::notify(5);
    EXPECT_EQ(heard, std::vector<int>(16, 5));
    // The listener functions are static and the table belongs to no bench, so a full table would
    // otherwise stay behind and refuse the next registration.
    ResonanceTester::clear_callbacks();
}

} // namespace
