// The operator channel's file requests, as a person at the file pages would
// make them: list the internal store, preview a file (its tail's values and
// the embedded PNG written for the screen), then print it, which queues the
// print command for the host and starts the history with the file.
#include "host/command_queues.h"
#include "platform/durable_file_writer.h"
#include "platform/device_path.h"
#include "sim/operator/operator_channel.h"
#include "tests/support/gcode_fixture.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(OperatorFiles, ListPreviewAndPrintAFileOfTheInternalStore)
{
    TempDeviceRoot root;
    device_make_dirs("/user");
    device_make_dirs("/mnt/UDISK/prints");
    std::string png = gcode_fixture::png_bytes(700);
    root.write_file("/mnt/UDISK/cube.gcode",
                    gcode_fixture::file(gcode_fixture::png_block(png, "220x124"),
                                        {"; estimated printing time (normal mode) = 1h 2m 3s",
                                         "; bed_temperature = 60", "; temperature = 215",
                                         "; filament_type = PLA", "; temperature = 220"}));
    root.write_file("/mnt/UDISK/notes.txt", "not listed");
    ui_command_queue.clear();
    ASSERT_TRUE(operator_channel_start());

    EXPECT_EQ(operator_request("files list local"), "dirs=1 total=2 entries=prints/|cube.gcode");
    EXPECT_EQ(operator_request("files list /mnt/UDISK/prints"), "dirs=0 total=0 entries=");
    EXPECT_EQ(operator_request("files preview /mnt/UDISK/cube.gcode"),
              "result=1 temperature=220 bed_temperature=60 estimated_time=1h 2m 3s thumbnails_x=220 "
              "thumbnails_y=124 thumbnails_size=700 filament_type=PLA");
    EXPECT_EQ(root.read_file("/user/thumbnail.png"), png + "\n");

    EXPECT_EQ(operator_request("files print /mnt/UDISK/cube.gcode"), "ok");
    std::vector<std::string> lines;
    std::string line;
    while (ui_command_queue.pop_front(&line))
        lines.push_back(line);
    EXPECT_EQ(lines, std::vector<std::string>{"SDCARD_PRINT_FILE FILENAME=\"/mnt/UDISK/cube.gcode\""});
    EXPECT_EQ(operator_request("files history"), "/mnt/UDISK/cube.gcode");
    durable_writes_settle();
    EXPECT_EQ(root.read_file("/user/history.txt"), "/mnt/UDISK/cube.gcode\n");

    // A name the explorer cannot hand to the host is refused; a file that
    // does not exist is refused before it reaches the history.
    root.write_file("/mnt/UDISK/say \"hi\".gcode", "G28\n");
    EXPECT_EQ(operator_request("files print /mnt/UDISK/say \"hi\".gcode"),
              "error print refused: the file's name cannot be sent to the printer");
    EXPECT_EQ(operator_request("files print /mnt/UDISK/missing.gcode"), "error no such file: /mnt/UDISK/missing.gcode");
    EXPECT_EQ(ui_command_queue.size(), 0u);
    durable_writes_settle();
    EXPECT_EQ(root.read_file("/user/history.txt"), "/mnt/UDISK/cube.gcode\n");
    EXPECT_EQ(operator_request("files nonsense"), "error unknown files request");
    operator_channel_stop();
}

// The device keeps its history across starts: the history page shows the
// files printed before, newest first, and an empty history is an empty answer.
TEST(OperatorFiles, TheHistoryOfEarlierRunsIsShown)
{
    TempDeviceRoot root;
    device_make_dirs("/user");
    ASSERT_TRUE(operator_channel_start());
    EXPECT_EQ(operator_request("files history"), "");
    std::string answer = "not asked";
    EXPECT_TRUE(operator_request("files history", &answer));
    EXPECT_EQ(answer, "");
    operator_channel_stop();

    root.write_file("/user/history.txt", "/mnt/UDISK/b.gcode\n/mnt/exUDISK/a.gcode\n");
    ASSERT_TRUE(operator_channel_start());
    EXPECT_EQ(operator_request("files history"), "/mnt/UDISK/b.gcode|/mnt/exUDISK/a.gcode");
    operator_channel_stop();
    // Started again, it does not count them twice.
    ASSERT_TRUE(operator_channel_start());
    EXPECT_EQ(operator_request("files history"), "/mnt/UDISK/b.gcode|/mnt/exUDISK/a.gcode");
    operator_channel_stop();
}

} // namespace
