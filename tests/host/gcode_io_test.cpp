/*
 * Checks how other host code feeds G-code to the dispatcher: single lines, printf-style lines and
 * a file read block by block. A recording handler notes each line together with the mutex state
 * and the acknowledgement as seen from inside the call. The last test instead sets up a whole
 * printer against a simulated controller and watches the commands that a shutdown sends.
 */
#include "app/module_table.h"
#include "host/gcode_io.h"

#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "tests/support/host_core.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

struct GCodeIOTest : ::testing::Test {
    HostCore core{true};
    Printer& printer = core.printer;
    GCodeDispatch* gcode = core.gcode;
    GCodeIO* io = core.io;
    Lines lines;
    std::vector<bool> acknowledged;
    std::vector<bool> busy;

    void record(const std::string& name, bool when_not_ready = false)
    {
        gcode->register_command(
            name,
            [this](GCodeCommand& c) {
                lines.push_back(c.command_line());
                busy.push_back(gcode->get_mutex().test());
                // A true result means that the line was run with a reply owed.
                acknowledged.push_back(c.acknowledge(""));
            },
            when_not_ready);
    }
};

} // namespace

TEST_F(GCodeIOTest, FormattedLinesRunAcknowledgedUnderTheMutex)
{
    record("M204");
    printer.emit_event("start");
    io->run_gcode_fmt("M204 S%.2f", 1500.0);
    io->run_gcode("M204 S10");
    EXPECT_EQ(lines, (Lines{"M204 S1500.00", "M204 S10"}));
    EXPECT_EQ(acknowledged, (std::vector<bool>{true, true}));
    EXPECT_EQ(busy, (std::vector<bool>{true, true}));
    EXPECT_FALSE(gcode->get_mutex().test());
}

TEST_F(GCodeIOTest, LongFormattedLinesRunWhole)
{
    Lines files;
    gcode->register_command("SDCARD_PRINT_FILE", [&](GCodeCommand& c) { files.push_back(c.get("FILENAME", "")); });
    printer.emit_event("start");
    std::string name(290, 'n');
    // The line comes to 325 characters, so a 256-byte formatting buffer would cut the file name.
    io->run_gcode_fmt("SDCARD_PRINT_FILE FILENAME=\"%s.gcode\"", name.c_str());
    EXPECT_EQ(files, Lines{name + ".gcode"});
}

TEST_F(GCodeIOTest, LinesFollowTheDispatcherMode)
{
    record("G28");
    record("STAYS_ON", true);
    io->run_gcode("G28");
    EXPECT_TRUE(lines.empty());
    printer.emit_event("start");
    io->run_gcode("G28");
    printer.enter_shutdown();
    io->run_gcode("G28");
    io->run_gcode("STAYS_ON");
    // G28 was sent three times and runs once, between start and shutdown.
    EXPECT_EQ(lines, (Lines{"G28", "STAYS_ON"}));
}

TEST_F(GCodeIOTest, InputFileRunsInBlocks)
{
    TempDeviceRoot root;
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "G28 X" + std::to_string(i) + "\n";  // about 3.6 KB: one block
    for (int i = 0; i < 100; ++i)
        text += "G28 Y" + std::to_string(i) + "\n";
    root.write_file("/mnt/UDISK/input.gcode", text);
    record("G28");
    printer.emit_event("start");
    io->open_input_file("/mnt/UDISK/input.gcode");
    io->process_input_file();
    size_t first_block = lines.size();
    // The X lines take 3490 bytes and the whole file 4280. The bounds say only that the first
    // block ends somewhere in the Y lines.
    EXPECT_GT(first_block, 400u);
    EXPECT_LT(first_block, 500u);
    io->process_input_file();
    // Exactly 500 after two calls: no line is lost or run twice where the blocks meet.
    EXPECT_EQ(lines.size(), 500u);
    EXPECT_EQ(lines.back(), "G28 Y99");
    io->process_input_file();  // at the end: closes the file
    io->process_input_file();
    EXPECT_EQ(lines.size(), 500u);
}

TEST(ShutdownGCode, HeatersAndFanGoOffThroughTheDispatcherBeforeTheFlagIsSet)
{
    TempDeviceRoot root;
    root.write_file("/user/printer_pelk.cfg", "[printer]\nmax_velocity: 300\nmax_accel: 3000\n");
    root.write_file("/user/unmodifiable_pelk.cfg", "[system]\n");
    auto mcu = start_usb_mcu_sim(MCU_SIM_PATH);
    ASSERT_TRUE(mcu->ready()) << mcu->output();
    Printer printer;
    Lines ran;
    // The recorders go in from an event raised during setup: before it there is no dispatcher, and
    // after the start event a registration would no longer reach the active commands.
    printer.on_event("open:99", [&] {
        for (const char* name : {"M104", "M140", "M107"}) {
            printer.gcode()->register_command(name, [&ran, &printer](GCodeCommand& c) {
                ran.push_back(c.command_line() + (printer.is_shutdown() ? " (after)" : ""));
            });
        }
    });
    use_printer_modules(printer);
    printer.setup();
    ASSERT_NE(printer.gcode(), nullptr);
    EXPECT_EQ(printer.lookup_module<GCodeDispatch>("gcode"), printer.gcode());
    EXPECT_EQ(printer.lookup_module<GCodeIO>("gcode_io"), printer.gcode_io());
    EXPECT_TRUE(printer.gcode()->is_ready());

    printer.enter_shutdown();
    // The second call must add nothing; if it sent the three commands again, there would be six
    // entries.
    printer.enter_shutdown();
    EXPECT_EQ(ran, (Lines{"M104 S0", "M140 S0", "M107"}));
    // Afterwards these commands are no longer accepted.
    printer.gcode_io()->run_gcode("M104 S0");
    EXPECT_EQ(ran.size(), 3u);
}
