// The status display's M117 message and its progress: an M73 value that holds
// five seconds, then only while printing, and the print file's progress
// without one. The clock is the test's.
#include "dormant/display_status.h"

#include "jobs/idle_timeout.h"
#include "jobs/modules.h"
#include "platform/clock.h"
#include "tests/dormant/dormant_module_fixture.h"
#include "tests/support/settable_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DisplayStatusTest : DormantModuleFixture {
    SettableClock clock_source{1000000};
    DisplayStatus* module = nullptr;

    void SetUp() override
    {
        module = build<DisplayStatus>("[display_status]\n[idle_timeout]\n", "display_status");
        ASSERT_NE(module, nullptr);
    }
    void m73(const std::string& percent)
    {
        GCodeCommand c = printer.gcode()->make_command("M73", "M73 P" + percent, {{"P", percent}});
        module->cmd_M73(c);
    }
};

TEST_F(DisplayStatusTest, M117TakesTheTextAfterTheCommandAndOneSeparator)
{
    struct Case {
        const char* line;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"M117 Hello world", "Hello world"},
        {"M117", ""},
        {"M117 ", ""},
        {"M117Hi", "i"},
        {"N12 M117 Hello*34", "Hello"},
        {"m117 Ready", "Ready"},
        {"M117 a*b", "a*b"},
        // A serial-console line keeps its line end until the message is taken.
        {"M117 Hello\r\n", "Hello"},
        {"M117 Hello\n", "Hello"},
        {"M117 \r\n", ""},
        {"N3 M117 Hi*7\r\n", "Hi"},
    };
    for (const Case& c : cases) {
        GCodeCommand command = printer.gcode()->make_command("M117", c.line, {});
        module->cmd_M117(command);
        EXPECT_EQ(module->message(), c.message) << c.line;
        EXPECT_EQ(module->get_status(monotonic_seconds()).message, c.message) << c.line;
    }
    // Registered in place of the print statistics' M117.
    start();
    run("M117 from the dispatcher");
    EXPECT_EQ(module->message(), "from the dispatcher");
    // A line of the serial console, as its queue hands it on.
    run("M117 typed at the console\r\n");
    EXPECT_EQ(module->message(), "typed at the console");
}

TEST_F(DisplayStatusTest, M73ProgressHoldsFiveSecondsThenOnlyWhilePrinting)
{
    printer.create_module("idle_timeout");
    IdleTimeout* idle = find_idle_timeout(printer);
    ASSERT_NE(idle, nullptr);
    make_file_printer();
    start();
    // A print paused at its second line: the file's progress is neither 0 nor the M73 one.
    root.write_file("/mnt/UDISK/part.gcode", "G1 X1\nG1 X2\nG1 X3\nG1 X4\n");
    on_line = [this](const std::string& line) {
        if (line == "G1 X2")
            sd->pause_print();
    };
    run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/part.gcode");
    ASSERT_TRUE(run_until([this] { return !sd->has_print_timer(); }));
    const double file_progress = sd->get_status().progress;
    ASSERT_GT(file_progress, 0.0);
    ASSERT_LT(file_progress, 1.0);

    struct Case {
        const char* name;
        const char* percent;   // empty: no M73 in this case
        double after;          // seconds after the M73 the status is read
        bool printing;
        double progress;       // < 0: the file's progress
    };
    const std::vector<Case> cases = {
        {"fresh M73", "50", 0.0, false, 0.5},
        {"held for five seconds", "50", 4.9, false, 0.5},
        {"stale, not printing: the file's", "50", 5.1, false, -1.0},
        {"stale while printing: held", "50", 60.0, true, 0.5},
        {"above 100 % is 1", "150", 0.0, false, 1.0},
        {"below 0 is none: the file's", "-5", 0.0, false, -1.0},
    };
    for (const Case& c : cases) {
        clock_source.advance_ms(10000);
        m73(c.percent);
        if (c.printing)
            idle->handle_sync_print_time(monotonic_seconds(), 0.0, 0.0);
        const double now = monotonic_seconds() + c.after;
        const double expected = c.progress < 0 ? file_progress : c.progress;
        EXPECT_DOUBLE_EQ(module->get_status(now).progress, expected) << c.name;
    }
}

} // namespace
