// The print timer runs the file within one reactor call, so the heater checks
// that fall due while it runs are run by the timer itself, between two lines.
#include "heaters/heater_check.h"
#include "host/reactor.h"
#include "jobs/virtual_sd.h"
#include "platform/clock.h"
#include "tests/support/heater_printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(HeaterChecksBetweenLinesTest, ADueCheckRunsBeforeTheNextLine)
{
    HeaterPrinter host;
    host.load(heater_section("extruder", WATERMARK) + "[verify_heater extruder]\n");
    host.extruder();
    HeaterCheck* check = host.printer.lookup_module<HeaterCheck>("verify_heater extruder");
    auto* sd = host.printer.make<VirtualSD>(host.printer, "virtual_sdcard");
    host.printer.register_module("virtual_sdcard", sd);
    host.start();
    ReactorTimer* timer = check->check_timer();
    ASSERT_NE(timer, nullptr);

    std::vector<double> wake_at_line;
    sd->set_line_runner([&](const std::vector<std::string>& lines) {
        wake_at_line.push_back(timer->waketime);
        if (lines.front() == "G1 X1")
            host.printer.reactor()->set_timer(timer, 1.0);  // long overdue
    });
    host.root.write_file("/mnt/UDISK/check.gcode", "G1 X1\nG1 X2\n");
    host.run("SDCARD_PRINT_FILE FILENAME=/mnt/UDISK/check.gcode");
    double start = monotonic_seconds();
    for (int pass = 0; pass < 100 && sd->has_print_timer(); ++pass)
        host.printer.run_host_pass(monotonic_seconds());
    ASSERT_FALSE(sd->has_print_timer());
    ASSERT_EQ(wake_at_line.size(), 2u);
    // No yield lies between the two lines of one block: only the print timer
    // itself can have run the overdue check and stored its next wake time.
    EXPECT_GT(wake_at_line[1], start);
}

} // namespace
