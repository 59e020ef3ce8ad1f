#include "platform/qm_system.h"
#include "platform/utils_system.h"

#include "platform/command_runner.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Commands run for real while it lives: no simulated device root, so that
// a test can run a command the runner would otherwise only record (every
// command these tests run touches nothing).
class RealCommands {
public:
    RealCommands()
    {
        const char* root = std::getenv("PRINTER_ROOT");
        had_root_ = root != nullptr;
        if (had_root_)
            root_ = root;
        ::unsetenv("PRINTER_ROOT");
    }
    ~RealCommands()
    {
        if (had_root_)
            ::setenv("PRINTER_ROOT", root_.c_str(), 1);
    }

private:
    bool had_root_ = false;
    std::string root_;
};

} // namespace

TEST(QmSystem, StatusMapping)
{
    RealCommands real;
    struct Case {
        const char* command;
        int result;
    } cases[] = {
        {"true", 0},
        {"exit 1", -1},
        {"exit 255", -1},
        {"kill -KILL $$", -1},  // ended by a signal
        {"kill -TERM $$", -1},
        {"no_such_program_of_this_test", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qm_system("%s", c.command), c.result) << c.command;

    EXPECT_EQ(command_runner_status_ok(-1), -1);
    EXPECT_EQ(command_runner_status_ok(0), 0);
    EXPECT_EQ(command_runner_status_ok(1 << 8), -1);
    EXPECT_EQ(command_runner_status_ok(9), -1);
    EXPECT_EQ(qm_system_exec(nullptr), 1);
    int status = qm_system_exec("exit 3");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
}

TEST(QmSystem, ChildFindsNoDescriptorAboveTwo)
{
    RealCommands real;
    int fd = ::open("/dev/null", O_RDONLY);  // inheritable: no close-on-exec
    ASSERT_GE(fd, 0);
    int high = ::fcntl(fd, F_DUPFD, 40);
    ::close(fd);
    ASSERT_GE(high, 40);
    const std::string self_check = "test -e /proc/self/fd/" + std::to_string(high);
    ASSERT_EQ(::access(("/proc/self/fd/" + std::to_string(high)).c_str(), F_OK), 0);  // the parent has it
    // "test" is built into the shell, so /proc/self is the child itself.
    EXPECT_EQ(qm_system("! %s", self_check.c_str()), 0);
    EXPECT_EQ(qm_system("test -e /proc/self/fd/2"), 0);  // what the test itself relies on
    int status = utils_vfork_system("! %s", self_check.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(high);
}

TEST(QmSystem, ACommandTooLongForTheBufferIsRefusedAndNothingRuns)
{
    TempDeviceRoot root;  // machine-changing commands are recorded here if they run at all
    LogCapture log;
    const std::string args_1013(1013, 'a');  // "reboot " + 1016 = 1023 characters: fits
    struct Case {
        const char* what;
        int (*run)(const std::string& tail);
        size_t room;  // characters that fit the buffer
        const char* tag;
    } cases[] = {
        {"qm_system", [](const std::string& tail) { return qm_system("reboot %s", tail.c_str()); }, 1023,
         "qm_system"},
        {"utils_system", [](const std::string& tail) { return utils_system("reboot %s", tail.c_str()); }, 255,
         "utils_system"},
        {"utils_vfork_system", [](const std::string& tail) { return utils_vfork_system("reboot %s", tail.c_str()); },
         32767, "utils_system"},
    };
    size_t expected_records = 0;
    for (const Case& c : cases) {
        log.clear();
        const std::string fits(c.room - 7, 'x');
        EXPECT_EQ(c.run(fits), 0) << c.what;  // recorded as run
        ++expected_records;
        const std::string too_long(c.room - 6, 'y');
        EXPECT_EQ(c.run(too_long), -1) << c.what;
        std::vector<std::string> recorded = command_runner_recorded();
        ASSERT_EQ(recorded.size(), expected_records) << c.what;
        EXPECT_EQ(recorded.back(), "reboot " + fits) << c.what;
        std::vector<std::string> messages = log.messages(c.tag);
        ASSERT_EQ(messages.size(), 1u) << c.what;
        EXPECT_NE(messages[0].find("reboot"), std::string::npos) << messages[0];
        EXPECT_EQ(messages[0].find("yyy"), std::string::npos) << "arguments stay out of the log";
    }
}

TEST(UtilsSystem, RawWaitStatus)
{
    RealCommands real;
    int status = utils_system("exit %d", 4);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);
    status = utils_vfork_system("no_such_program_of_this_test");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127);
    const std::string long_echo = "true " + std::string(20000, 'z');  // beyond utils_system, within vfork's
    status = utils_vfork_system("%s", long_echo.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(QmWriteFile, WritesOnlyAnExistingFile)
{
    TempDeviceRoot root;
    root.write_file("/sys/devices/test_control/value", "");
    EXPECT_EQ(qm_write_file("/sys/devices/test_control/value", "3", 1), 0);
    EXPECT_EQ(root.read_file("/sys/devices/test_control/value"), "3");
    EXPECT_EQ(qm_write_file("/sys/devices/test_control/missing", "3", 1), -1);
    EXPECT_EQ(::access(root.path("/sys/devices/test_control/missing").c_str(), F_OK), -1);
}

TEST(QmProcessExists, ListsThisProcessNotOthers)
{
    std::string self(program_invocation_short_name);
    self = self.substr(0, 15);  // the kernel's process name is 15 characters at most
    EXPECT_EQ(qm_process_exists(self.c_str()), 1);
    EXPECT_EQ(qm_process_exists("no_such_process_qm47"), -1);
    // Anything but a plain name is refused without a look.
    for (const char* name : {"", "a b", "x;reboot", "$(reboot)", "a|b"})
        EXPECT_EQ(qm_process_exists(name), -1) << name;
    EXPECT_EQ(qm_process_exists(nullptr), -1);
    EXPECT_TRUE(command_runner_recorded().empty());
}

TEST(QmCheckFreeSpace, TwiceTheSizeInKiB)
{
    const uint64_t MiB = 1024 * 1024;
    struct Case {
        uint64_t block_size, available_blocks, size;
        int result;
    } cases[] = {
        {4096, 200 * 256, 100 * MiB, 0},       // a 100 MiB file needs 200 MiB: exactly there
        {4096, 200 * 256 - 1, 100 * MiB, -1},  // one block short
        {1024, 204800, 100 * MiB, 0},
        {512, 409600, 100 * MiB, 0},           // small blocks: block size x (blocks / 1024)
        {512, 409599, 100 * MiB, -1},
        {4096, 0, 1023, 0},                    // under a KiB needs nothing
        {4096, 0, 1024, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qm_free_space_enough(c.block_size, c.available_blocks, c.size), c.result)
            << c.block_size << " " << c.available_blocks << " " << c.size;
    EXPECT_EQ(qm_check_free_space("/", 0), 0);
    EXPECT_EQ(qm_check_free_space("/", UINT64_MAX / 4), -1);
    EXPECT_EQ(qm_check_free_space("/no/such/folder", 0), -1);
}
