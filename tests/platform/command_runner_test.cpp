#include "platform/command_runner.h"

#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

TEST(CommandRunner, MachineChangingCommandsAreRecordedNotRun)
{
    TempDeviceRoot root;
    const char* recorded[] = {
        "reboot",
        "fw_setenv parts_clean ota",
        "mount /dev/sda1 /mnt/exUDISK",
        "cp '/app/resources/test_model_pelk/'* '/mnt/UDISK/test model/'",
        "rm -r /mnt/UDISK/update",
        "sync",
        "echo x > /tmp/file",
        "true && killall wpa_supplicant",
        "echo $(reboot)",
    };
    for (const char* command : recorded) {
        EXPECT_FALSE(command_runner_would_run(command)) << command;
        EXPECT_EQ(command_runner_exec(command), 0) << command;
    }
    std::vector<std::string> log = command_runner_recorded();
    ASSERT_EQ(log.size(), std::size(recorded));
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i], recorded[i]);
}

TEST(CommandRunner, HarmlessCommandsRunWithTheirStatus)
{
    TempDeviceRoot root;
    int status = command_runner_exec("true");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    status = command_runner_exec("false");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    status = command_runner_exec("exit 3");
    EXPECT_EQ(WEXITSTATUS(status), 3);
    std::string output;
    status = command_runner_capture("echo hello | grep hel", &output, 256);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output, "hello\n");
    command_runner_capture("printf abcdef", &output, 3);
    EXPECT_EQ(output, "abc");
    EXPECT_EQ(command_runner_exec(nullptr), 1);
    EXPECT_TRUE(command_runner_recorded().empty());
}
