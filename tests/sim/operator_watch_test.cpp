// What printer-operator makes of the channel's answers: the lines of a run
// answer survive their packing into one line, and a watch reports each
// change of a print and ends with it, but not on the end of the print before.
#include "sim/operator/operator_line_run.h"
#include "sim/operator/operator_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

TEST(OperatorAnswer, LinesSurviveThePackingIntoOneLine)
{
    const std::vector<std::vector<std::string>> cases = {
        {"ok"},
        {"T:20.0 /0.0", "!! command 'G1 X\\1' failed: bad \\n number", "error"},
        {"", "trailing \\", "ok"},
    };
    for (const auto& lines : cases) {
        std::string packed = operator_join_answer(lines);
        EXPECT_EQ(packed.find('\n'), std::string::npos) << packed;
        EXPECT_EQ(operator_split_answer(packed), lines) << packed;
    }
    // A reply of two lines is shown as two.
    EXPECT_EQ(operator_split_answer(operator_join_answer({"one\ntwo", "ok"})),
              (std::vector<std::string>{"one", "two", "ok"}));
}

std::string status(const char* state, const char* layer, const char* progress)
{
    return std::string("host=ready print.state=") + state + " print.progress=" + progress + " print.layer=" + layer +
           " print.filament_used=1.00 print.print_duration=2.00 print.file=part.gcode print.message=";
}

TEST(PrintWatch, ReportsEachChangeAndEndsWithThePrint)
{
    PrintWatch watch;
    auto t = std::chrono::steady_clock::time_point();
    // The end of the last print, then the new one starting within the wait.
    PrintWatch::Step step = watch.see(status("3", "4/4", "100"), t);
    EXPECT_TRUE(step.line.empty());
    EXPECT_FALSE(step.finished);
    step = watch.see(status("1", "0/4", "0"), t + std::chrono::seconds(1));
    EXPECT_EQ(step.line, "printing layer 0/4 progress 0% filament 1.00 mm time 2.00 s file part.gcode");
    EXPECT_TRUE(watch.see(status("1", "0/4", "0"), t + std::chrono::seconds(2)).line.empty());
    step = watch.see(status("1", "1/4", "20"), t + std::chrono::seconds(3));
    EXPECT_EQ(step.line.rfind("printing layer 1/4 progress 20%", 0), 0u) << step.line;
    step = watch.see(status("3", "4/4", "100"), t + std::chrono::seconds(4));
    EXPECT_TRUE(step.finished);
    EXPECT_FALSE(step.failed);
    EXPECT_EQ(step.line.rfind("complete layer 4/4 progress 100%", 0), 0u) << step.line;

    // A print paused, resumed and cancelled: each step is named, and the
    // cancel ends the watch without failing it.
    PrintWatch steps;
    const struct {
        const char* state;
        const char* line;
    } STEPS[] = {{"6", "pausing"}, {"2", "paused"}, {"7", "resuming"}, {"1", "printing"},
                 {"8", "cancelling"}, {"4", "cancelled"}};
    for (const auto& row : STEPS) {
        step = steps.see(status(row.state, "2/4", "40"), t);
        EXPECT_EQ(step.line, std::string(row.line) + " layer 2/4 progress 40% filament 1.00 mm time 2.00 s file part.gcode");
        EXPECT_EQ(step.finished, std::string(row.state) == "4") << row.line;
        EXPECT_FALSE(step.failed) << row.line;
    }
    // A watch that first sees a cancel running reports its end at once.
    PrintWatch late;
    EXPECT_FALSE(late.see(status("8", "2/4", "40"), t).finished);
    EXPECT_TRUE(late.see(status("4", "2/4", "0"), t + std::chrono::seconds(1)).finished);

    // An end that stays: the last print's, reported after the wait.
    PrintWatch stale;
    EXPECT_FALSE(stale.see(status("5", "0/0", "0"), t).finished);
    step = stale.see(status("5", "0/0", "0"), t + PrintWatch::STALE_END);
    EXPECT_TRUE(step.finished);
    EXPECT_TRUE(step.failed);

    // A host without print statistics.
    step = PrintWatch().see("host=ready print.state=none", t);
    EXPECT_TRUE(step.finished);
    EXPECT_TRUE(step.failed);
}

// While the print waits for its temperatures the watch shows them, a line
// each 5 degrees, and goes quiet once they are reached.
TEST(PrintWatch, ShowsTheTemperaturesWhileThePrintHeats)
{
    auto heating = [](double nozzle, double bed) {
        return status("1", "0/4", "1") + " extruder.temperature=" + std::to_string(nozzle) +
               " extruder.target=210.0 extruder.power=1.000 heater_bed.temperature=" + std::to_string(bed) +
               " heater_bed.target=60.0 heater_bed.power=0.500 toolhead.position=1,2,3,4";
    };
    PrintWatch watch;
    auto t = std::chrono::steady_clock::time_point();
    PrintWatch::Step step = watch.see(heating(25.0, 40.0), t);
    EXPECT_EQ(step.line, "printing layer 0/4 progress 1% filament 1.00 mm time 2.00 s file part.gcode heating "
                         "extruder 25/210 heater_bed 40/60");
    EXPECT_TRUE(watch.see(heating(26.0, 41.0), t).line.empty()) << "less than 5 degrees on";
    step = watch.see(heating(31.0, 59.0), t);
    EXPECT_NE(step.line.find("heating extruder 31/210"), std::string::npos) << step.line;
    EXPECT_EQ(step.line.find("heater_bed"), std::string::npos) << "the bed has reached its target: " << step.line;
    step = watch.see(heating(209.0, 60.0), t);
    EXPECT_EQ(step.line, "printing layer 0/4 progress 1% filament 1.00 mm time 2.00 s file part.gcode");
    EXPECT_TRUE(watch.see(heating(210.5, 60.0), t).line.empty());
}

} // namespace
