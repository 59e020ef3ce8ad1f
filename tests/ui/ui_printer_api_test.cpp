#include "ui/ui_printer_api.h"

#include "host/command_queues.h"
#include "host/printer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct UiPrinterApiTest : ::testing::Test {
    UiPrinterApiTest()
    {
        register_ui_callbacks();
        drain_all();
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
    EXPECT_THROW(ui_printer_api.send_gcode(nullptr), std::logic_error);
    EXPECT_THROW(ui_printer_api.send_gcode_urgent(nullptr), std::logic_error);
    EXPECT_EQ(ui_command_queue.size(), 0u);
    EXPECT_FALSE(ui_command_queue.flagged());
}
