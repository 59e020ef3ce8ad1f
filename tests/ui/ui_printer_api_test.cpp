/*
 * Drives the UI's G-code function table and checks which host queue a call lands in, with what
 * text and whether the queue's wake flag goes up. The queues are shared by the whole test program,
 * so the fixture fills the table, then empties the queues and lowers their flags before a test,
 * and drains them after it. Tests call through the table's members and then pop the queues to see
 * the result; the last test looks at the table's memory layout instead.
 */
#include "ui/ui_printer_api.h"

#include "host/command_queues.h"
#include "host/printer.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

struct UiPrinterApiTest : ::testing::Test {
    UiPrinterApiTest()
    {
        ui_api_register_gcode_slots(ui_printer_api);
        drain_all();
        // Draining and the wake flag are handled apart: a flag left up by an earlier test would
        // make the flagged() checks pass for nothing.
        ui_command_queue.clear_flag();
        highest_priority_command_queue.clear_flag();
        fan_speed_queue.clear_flag();
    }
    ~UiPrinterApiTest() override { drain_all(); }

    static void drain_all()
    {
        ui_command_queue.clear();
        highest_priority_command_queue.clear();
        fan_speed_queue.clear();
    }

    // Pops until the queue is empty, so a second call returns just what was queued in between.
    static std::vector<std::string> ui_lines()
    {
        std::vector<std::string> lines;
        std::string line;
        while (ui_command_queue.pop_front(&line))
            lines.push_back(line);
        return lines;
    }
};

} // namespace

TEST_F(UiPrinterApiTest, GcodeSlotsQueueAndWakeTheHost)
{
    ui_printer_api.send_gcode("G28");
    EXPECT_TRUE(ui_command_queue.flagged());
    ui_printer_api.send_gcode_urgent("M104 S0");
    EXPECT_TRUE(highest_priority_command_queue.flagged());
    int percent = 50;
    ui_printer_api.set_fan_percent(&percent);
    EXPECT_TRUE(fan_speed_queue.flagged());
    EXPECT_EQ(ui_lines(), std::vector<std::string>{"G28"});
    std::string urgent;
    EXPECT_TRUE(highest_priority_command_queue.pop_front(&urgent));
    EXPECT_EQ(urgent, "M104 S0");
    int fan = 0;
    EXPECT_TRUE(fan_speed_queue.pop_front(&fan));
    EXPECT_EQ(fan, 50);
}

TEST_F(UiPrinterApiTest, StoreSlotsQueueTheWakeLine)
{
    ui_printer_api.store_and_send_gcode("G28");
    EXPECT_EQ(ui_lines(), (std::vector<std::string>{"wake up thread", "G28"}));
    // The line itself stays out of the queue; it can be read back through ui_api_last_command().
    ui_printer_api.store_gcode_and_wake("G1 X5");
    EXPECT_EQ(ui_lines(), std::vector<std::string>{"wake up thread"});
    EXPECT_EQ(ui_api_last_command(), "G1 X5");
}

TEST_F(UiPrinterApiTest, ClearDropsOnlyTheUiQueue)
{
    ui_printer_api.send_gcode("G28");
    ui_printer_api.send_gcode_urgent("M204 S3000");
    ui_printer_api.clear_gcode_queue();
    ui_printer_api.send_gcode("SDCARD_PRINT_FILE FILENAME=a.gcode");
    EXPECT_EQ(ui_lines(), std::vector<std::string>{"SDCARD_PRINT_FILE FILENAME=a.gcode"});
    EXPECT_EQ(highest_priority_command_queue.size(), 1u);
}

TEST_F(UiPrinterApiTest, NullLineIsRefusedBeforeQueueing)
{
    // std::logic_error is what libstdc++ throws when a std::string is built from a null pointer.
    EXPECT_THROW(ui_printer_api.send_gcode(nullptr), std::logic_error);
    EXPECT_THROW(ui_printer_api.send_gcode_urgent(nullptr), std::logic_error);
    EXPECT_EQ(ui_command_queue.size(), 0u);
    EXPECT_FALSE(ui_command_queue.flagged());
}

// The hand-over's edge cases: what each sequence of slots leaves in the
// UI inbox and in the highest-priority inbox, in order.
TEST_F(UiPrinterApiTest, HandOverSequences)
{
    // Declared outside the table because a lambda holds it by reference until the loop runs.
    const double offset = 0.25;
    struct Case {
        const char* name;
        std::function<void()> slots;
        std::vector<std::string> ui;
        std::vector<std::string> urgent;
    } cases[] = {
        {"slot 11 then slot 2 leaves only the print line",
         [] {
             ui_printer_api.send_gcode("G28");
             ui_printer_api.send_gcode("G1 X5");
             ui_printer_api.clear_gcode_queue();
             ui_printer_api.send_gcode("SDCARD_PRINT_FILE FILENAME=a.gcode");
         },
         {"SDCARD_PRINT_FILE FILENAME=a.gcode"},
         {}},
        {"slot 71 before slot 11 survives it",
         [] {
             ui_printer_api.send_gcode("G28");
             // Goes to the highest-priority queue, which slot 11 does not touch; the 3000.00 is
             // the value of the source installed below.
             ui_printer_api.apply_max_accel();
             ui_printer_api.clear_gcode_queue();
             ui_printer_api.send_gcode("SDCARD_PRINT_FILE FILENAME=a.gcode");
         },
         {"SDCARD_PRINT_FILE FILENAME=a.gcode"},
         {"M204 S3000.00"}},
        {"slot 0 queues the wake line and the line",
         [] { ui_printer_api.store_and_send_gcode("G28"); },
         {"wake up thread", "G28"},
         {}},
        {"slot 1 queues only the wake line", [] { ui_printer_api.store_gcode_and_wake("G28"); }, {"wake up thread"}, {}},
        {"slot 59 persists the negated offset",
         [&offset] { ui_printer_api.save_z_offset(&offset); },
         {"M8233 S-0.25 P0", "M8800"},
         {}},
        {"slot 59 with a negative offset",
         [] {
             // Negated and written with two decimals: -0.1 becomes S0.10, as 0.25 above becomes
             // S-0.25.
             const double lowered = -0.1;
             ui_printer_api.save_z_offset(&lowered);
         },
         {"M8233 S0.10 P0", "M8800"},
         {}},
    };
    ui_api_set_max_accel_source([] { return 3000.0; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drain_all();
        // Lowered for each case, so the check after slots() proves that this case raised it.
        ui_command_queue.clear_flag();
        c.slots();
        EXPECT_TRUE(ui_command_queue.flagged());
        EXPECT_EQ(ui_lines(), c.ui);
        std::vector<std::string> urgent;
        std::string line;
        while (highest_priority_command_queue.pop_front(&line))
            urgent.push_back(line);
        EXPECT_EQ(urgent, c.urgent);
    }
    ui_api_set_max_accel_source(nullptr);
    // Slot 1 was the last to store a line, G28; the two offset cases after it must leave that
    // stored line alone.
    EXPECT_EQ(ui_api_last_command(), "G28");
}

TEST(UiPrinterApiTable, HasItsSlotsInOrderWithTwoNull)
{
    UiPrinterApi api;
    ui_api_register_gcode_slots(api);
    // Reads the struct as an array of pointers, so a slot's number is its position in the struct;
    // a member added or removed before slot 71 shifts it and fails the test.
    const void* const* slots = reinterpret_cast<const void* const*>(&api);
    EXPECT_EQ(slots[2], reinterpret_cast<const void*>(ui_api_send_gcode));
    EXPECT_EQ(slots[11], reinterpret_cast<const void*>(ui_api_clear_gcode_queue));
    EXPECT_EQ(slots[21], reinterpret_cast<const void*>(ui_api_queue_gcode));
    EXPECT_EQ(slots[59], reinterpret_cast<const void*>(ui_api_save_z_offset));
    EXPECT_EQ(slots[71], reinterpret_cast<const void*>(ui_api_apply_max_accel));
    EXPECT_EQ(slots[47], nullptr);
    EXPECT_EQ(slots[48], nullptr);
}
