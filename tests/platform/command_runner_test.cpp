/*
 * Checks which commands the runner really executes and which it only records, for shell text and
 * for lists of arguments. A command that could change the machine goes into a record and counts as
 * successful, unless an installed CommandPlayer supplies its output and status. Harmless commands
 * run for real and return a wait status, so their exit code has to be taken out with WEXITSTATUS.
 * The last test runs a command on a second thread and watches the process's SIGINT handler from
 * the first.
 */
#include "platform/command_runner.h"

#include "sim/devices/sim_hotplug.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <sys/wait.h>
#include <thread>

TEST(CommandRunner, MachineChangingCommandsAreRecordedNotRun)
{
    TempDeviceRoot root;
    // Several entries begin with a harmless word and turn harmful later, by a redirection, after
    // && or inside $(...), so judging the first word alone would let them run.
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
    // Each command was also passed to command_runner_would_run, so the matching count shows that
    // asking leaves no record.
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
    // A pipe between harmless commands is allowed and goes through the shell; the status is that
    // of grep, its last command.
    status = command_runner_capture("echo hello | grep hel", &output, 256);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output, "hello\n");
    // The last argument limits the output: 3 keeps "abc" of the six characters printed.
    command_runner_capture("printf abcdef", &output, 3);
    EXPECT_EQ(output, "abc");
    // No command gives a plain 1, the value system() returns for a null command when a shell is
    // available.
    EXPECT_EQ(command_runner_exec(nullptr), 1);
    EXPECT_TRUE(command_runner_recorded().empty());
}

// The argv form never goes through a shell: what would be shell syntax in a
// word reaches the program as that word.
TEST(CommandRunner, ArgumentsReachTheProgramAsTheyAre)
{
    TempDeviceRoot root;
    std::string output;
    // printf repeats its format for each remaining word, so four words give four pairs of
    // brackets. Had "a b" been split, there would be a fifth.
    int status = command_runner_run({"printf", "[%s]", "sda; reboot", "$(reboot)", "`id`", "a b"}, &output, 256);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(output, "[sda; reboot][$(reboot)][`id`][a b]");
    command_runner_run({"printf", "abcdef"}, &output, 3);
    EXPECT_EQ(output, "abc");
    EXPECT_EQ(WEXITSTATUS(command_runner_run({"false"})), 1);
    // An empty list has no program to start and gives -1, which differs from the exit codes above.
    EXPECT_EQ(command_runner_run({}), -1);
    EXPECT_TRUE(command_runner_recorded().empty());
}

namespace {

class ScriptedPlayer : public CommandPlayer {
public:
    // Returning true means that output and status have been filled in; false leaves the answer to
    // the runner. argv must hold at least one word.
    bool play(const std::vector<std::string>& argv, std::string* output, int* status) override
    {
        if (argv[0] != "lsusb")
            return false;
        *output = "Bus 001 Device 002: ID 0bda:b82b\n";
        *status = 3 << 8;
        return true;
    }
};

} // namespace

TEST(CommandRunner, ArgvCommandsThatChangeTheMachineAreRecordedAndPlayed)
{
    TempDeviceRoot root;
    set_command_player(std::make_unique<ScriptedPlayer>());
    // Old text in the buffer shows that the runner clears it even when the player supplies
    // nothing.
    std::string output = "stale";
    EXPECT_EQ(command_runner_run({"mount", "-t", "vfat", "/dev/sda1", "/mnt/exUDISK"}, &output, 64), 0)
        << "a program the player does not know counts as run";
    EXPECT_EQ(output, "");
    // 3 << 8 is 768, the wait status of a program that ended with exit code 3; the runner passes
    // it on unchanged.
    EXPECT_EQ(command_runner_run({"lsusb"}, &output, 10), 3 << 8);
    EXPECT_EQ(output, "Bus 001 De") << "the player's output is cut like a real one's";
    EXPECT_FALSE(command_runner_would_run_argv({"echo", "/etc/passwd"}));
    // Without a player lsusb is still recorded and gives 0 instead of the scripted status.
    set_command_player(nullptr);
    EXPECT_EQ(command_runner_run({"lsusb"}, &output, 64), 0);
    // Puts the simulated player back, since the player set here is not tied to this test's own
    // objects.
    set_command_player(make_sim_command_player());
    EXPECT_EQ(command_runner_recorded(),
              (std::vector<std::string>{"mount -t vfat /dev/sda1 /mnt/exUDISK", "lsusb", "lsusb"}));
}

namespace {

// Does nothing; only its address matters, as the mark that the loop below looks for.
void counting_handler(int) {}

} // namespace

// The process's own SIGINT stays as it is while commands run (several threads
// run them at once): a stop asked for with Ctrl-C meanwhile is never lost.
TEST(CommandRunner, TheProcessKeepsItsInterruptHandlingWhileACommandRuns)
{
    TempDeviceRoot root;
    struct sigaction ours = {}, saved = {};
    ours.sa_handler = counting_handler;
    sigemptyset(&ours.sa_mask);
    // Installed before the thread starts, so that no look at the handler can find the earlier one.
    ASSERT_EQ(sigaction(SIGINT, &ours, &saved), 0);
    std::atomic<bool> done{false};
    std::thread command([&] {
        // The standard system() ignores SIGINT in the calling process until its command ends. Half
        // a second leaves ample time to notice such a change.
        EXPECT_EQ(WEXITSTATUS(command_runner_exec("sleep 0.5")), 0);
        done = true;
    });
    long samples = 0, replaced = 0;
    // Looks without pausing, so that even a brief replacement is likely to be seen. The flag is
    // atomic because the other thread sets it.
    while (!done.load()) {
        struct sigaction now = {};
        // A null new action only reads the current one.
        sigaction(SIGINT, nullptr, &now);
        ++samples;
        if (now.sa_handler != counting_handler)
            ++replaced;
    }
    command.join();
    // Restored after the join, so the test's handler is in place for the whole run of the command
    // and does not reach later tests.
    sigaction(SIGINT, &saved, nullptr);
    // Without a single look, a count of 0 replacements would prove nothing.
    EXPECT_GT(samples, 0);
    EXPECT_EQ(replaced, 0) << "of " << samples << " looks while the command ran";
}
