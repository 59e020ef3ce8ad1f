#include "platform/durable_file_writer.h"

#include "platform/durable_file.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Every file handed over ends with the newest content it was given, once
// the writes settle, whatever order they were handed in.
TEST(DurableFileWriterTest, EachFileEndsWithItsNewestContent)
{
    TempDeviceRoot root;
    root.write_file("/user/history.txt", "old\n");
    for (int i = 0; i < 50; ++i) {
        durable_write_file_later("/user/history.txt", "entry " + std::to_string(i) + "\n");
        durable_write_file_later("/user/other.txt", std::to_string(i));
    }
    durable_writes_settle();
    EXPECT_EQ(root.read_file("/user/history.txt"), "entry 49\n");
    EXPECT_EQ(root.read_file("/user/other.txt"), "49");
}

// A write that fails (a power cut mid-write) leaves the old file, is logged
// with its path, and still settles.
TEST(DurableFileWriterTest, AFailedWriteKeepsTheOldFileAndSaysWhich)
{
    TempDeviceRoot root;
    root.write_file("/user/history.txt", "old\n");
    LogCapture log;
    durable_file_inject_fault_after(3);
    durable_write_file_later("/user/history.txt", "new content\n");
    durable_writes_settle();
    durable_file_inject_fault_after(-1);
    EXPECT_EQ(root.read_file("/user/history.txt"), "old\n");
    std::vector<std::string> said = log.messages("durable");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].rfind("Error:/user/history.txt not written", 0), 0u) << said[0];
}
