// The print-file loop commands: accepted, and a file that holds them prints
// the lines between them once.
#include "dormant/sdcard_loop.h"

#include "tests/dormant/dormant_module_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SDCardLoopTest : DormantModuleFixture {
    // The loop module is built before the file printer and the start event, so its commands exist
    // when a file is printed.
    void SetUp() override
    {
        ASSERT_NE(build<SDCardLoop>("[sdcard_loop]\n", "sdcard_loop"), nullptr);
        make_file_printer(true);
        start();
    }
};

TEST_F(SDCardLoopTest, AFileWithLoopLinesRunsTheEnclosedLinesOnce)
{
    // If COUNT were obeyed, X would go 1, 2, 3, 2, 3, 2, 3, 4. The second loop is never closed by
    // an END line, and the print must still complete.
    root.write_file("/mnt/UDISK/loop.gcode", "G1 X1 F600\nSDCARD_LOOP_BEGIN COUNT=3\nG1 X2\nG1 X3\nSDCARD_LOOP_END\n"
                                             "SDCARD_LOOP_BEGIN\nSDCARD_LOOP_DESIST\nG1 X4\n");
    run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/loop.gcode");
    // The print runs from a timer after the command returns, so the test waits until that timer is
    // gone.
    ASSERT_TRUE(run_until([this] { return !sd->has_print_timer(); }));
    EXPECT_EQ(stats->get_state(), PRINT_STATE_COMPLETE);
    std::vector<double> xs;
    for (const RecordedMove& m : toolhead.moves)
        xs.push_back(m.target[0]);
    EXPECT_EQ(xs, (std::vector<double>{1, 2, 3, 4}));
    // The moves alone would not show a refused loop line, so the log is searched for errors too.
    for (const std::string& message : log.messages("gcode"))
        EXPECT_EQ(message.find("Error"), std::string::npos) << message;
}

TEST_F(SDCardLoopTest, CountIsCheckedButNeverUsed)
{
    struct Case {
        const char* line;
        bool accepted;
    };
    // COUNT is parsed even though nothing repeats: text that is no number refuses the line, while
    // a negative number does not.
    const std::vector<Case> cases = {
        {"SDCARD_LOOP_BEGIN COUNT=3", true},
        {"SDCARD_LOOP_BEGIN", true},
        {"SDCARD_LOOP_BEGIN COUNT=-1", true},  // reported, then ignored
        {"SDCARD_LOOP_BEGIN COUNT=many", false},
        {"SDCARD_LOOP_END", true},
        {"SDCARD_LOOP_DESIST", true},
    };
    for (const Case& c : cases) {
        log.clear();
        run(c.line);
        bool failed = false;
        for (const std::string& message : log.messages("gcode"))
            failed = failed || message.rfind("Error:", 0) == 0;
        EXPECT_EQ(!failed, c.accepted) << c.line;
    }
    EXPECT_TRUE(toolhead.moves.empty());
}

} // namespace
