// M106 and M107 of the part-cooling fan.
#include "heaters/printer_fan.h"

#include "tests/support/fan_printer.h"

#include <gtest/gtest.h>

// The speed asked for and the speed written to the pin are checked apart, because max_power scales
// only the second. S127.5 requests 127.5 / 255 = 0.5 and writes 0.5 * 0.8 = 0.4; S510 keeps its
// 2.0 as the request while the write stops at 0.8.
TEST(PrinterFan, M106AndM107SetTheRequestedSpeed)
{
    const struct {
        const char* line;
        double requested;
        double written;
    } cases[] = {
        {"M106", 1.0, 0.8},               // without S: full speed
        {"M106 S127.5", 0.5, 0.4},
        {"M106 S-3", 1.0, 0.8},           // refused S: the default, full speed
        {"M106 S510", 2.0, 0.8},          // clipped to max_power
        {"M106 S0", 0.0, 0.0},
        {"M107", 0.0, 0.0},
    };
    for (const auto& row : cases) {
        FanPrinter host;
        host.load("[fan]\npin: PA0\nmax_power: 0.8\nkick_start_time: 0\n");
        PrinterFan fan(host.printer, "fan", &host.pins);
        host.start();
        // A fan already at rest would pass the zero rows even if the command did nothing.
        if (row.requested == 0.0) {  // from a running fan
            fan.fan.set_requested_speed(0.5);
            fan.fan.set_speed(1.0);
        }
        host.toolhead.end_time = 20.0;
        host.run(row.line);
        EXPECT_DOUBLE_EQ(fan.fan.requested_speed(), row.requested) << row.line;
        EXPECT_DOUBLE_EQ(fan.get_status().speed, row.written) << row.line;
        EXPECT_DOUBLE_EQ(fan.fan.last_time(), 20.0) << row.line;
    }
}

TEST(PrinterFan, ANonNumericSpeedChangesNothing)
{
    FanPrinter host;
    // kick_start_time keeps its default here, so the first command queues two writes.
    host.load("[fan]\npin: PA0\n");
    PrinterFan fan(host.printer, "fan", &host.pins);
    host.start();
    host.run("M106 S128");
    host.run("M106 Sfast");
    EXPECT_DOUBLE_EQ(fan.fan.requested_speed(), 128.0 / 255.0);
    EXPECT_EQ(host.pwm().queued.size(), 2u) << "the kick and the speed of the first command only";
}
