// The serial console on a pseudo-terminal standing in for the board's port:
// the device root's "/dev/ttyS0" is a link to the terminal's far end, and the
// test types on the near end as a person at a terminal would.
#include "dormant/serial_console.h"

#include "app/module_table.h"
#include "dormant/modules.h"
#include "host/command_queues.h"
#include "host/config_error.h"
#include "host/config_file.h"
#include "host/console_reply.h"
#include "platform/device_path.h"
#include "tests/support/host_core.h"
#include "tests/support/log_capture.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Drives a serial console from the near end of a pseudo-terminal and checks what it echoes,
// answers, queues and logs. A test opens the module through the printer, types bytes, reads the
// expected number of bytes back, then waits for the finished line to appear in
// serial_command_queue. That queue is shared by the whole process, so the fixture empties it
// before and after each test. The last tests call the port functions directly and check which
// ports, speeds and formats they refuse.
struct SerialConsoleTest : ::testing::Test {
    ConfigFile config{ConfigFile::USER_CONFIG};
    HostCore core;
    LogCapture log;
    int terminal = -1;  // the near end, where the person types

    void SetUp() override
    {
        core.printer.set_configfile(&config);
        core.printer.set_module_loader(&printer_module_loader_with_dormant());
        // The queue and its flag outlive a test. A flag left set would let a later wait on
        // flagged() succeed before any line had come.
        serial_command_queue.clear();
        serial_command_queue.clear_flag();
        // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
        // grantpt and unlockpt must both succeed before the far end can be opened.
        terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(terminal, 0);
        ASSERT_EQ(::grantpt(terminal), 0);
        ASSERT_EQ(::unlockpt(terminal), 0);
        ASSERT_TRUE(device_make_dirs("/dev"));
        // symlink fails if the name exists, so a link left behind has to go first.
        device_remove("/dev/ttyS0");
        ASSERT_EQ(::symlink(::ptsname(terminal), device_path("/dev/ttyS0").c_str()), 0);
    }
    void TearDown() override
    {
        // This also runs when an assertion in SetUp failed, so terminal may still be -1 here.
        device_remove("/dev/ttyS0");
        if (terminal >= 0)
            ::close(terminal);
        serial_command_queue.clear();
    }

    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value. A
    // caller may therefore get a null pointer after a failed check.
    SerialConsole* open_console(const std::string& options = "")
    {
        EXPECT_TRUE(config.parse_text("[serial_console]\n" + options));
        core.printer.create_module("serial_console");
        SerialConsole* console = find_serial_console(core.printer);
        EXPECT_NE(console, nullptr);
        return console;
    }

    void type(const std::string& text)
    {
        ASSERT_EQ(::write(terminal, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // What the console wrote back: reads until `count` bytes came (or 10 s passed).
    std::string screen(size_t count)
    {
        std::string text;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A short result is returned at the deadline, so a missing answer shows up as a failed
        // comparison and not as a hang.
        while (text.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd ready = {terminal, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char buffer[512];
            // Asks for no more than is still missing, so output beyond `count` stays in the
            // terminal for the next call.
            ssize_t n = ::read(terminal, buffer, std::min(sizeof buffer, count - text.size()));
            if (n > 0)
                text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }
    // Empties the queue as it reads, so later waits on its size count from zero again.
    std::vector<std::string> queued()
    {
        std::vector<std::string> lines;
        std::string line;
        while (serial_command_queue.pop_front(&line))
            lines.push_back(line);
        return lines;
    }
};

} // namespace

TEST_F(SerialConsoleTest, TypedByteByByteEachIsEchoedAndTheLineQueued)
{
    open_console();
    // Reading each echo before typing the next key keeps the terminal from merging the keys into
    // one read.
    for (const char* key : {"M", "1", "0", "5"}) {
        type(key);
        EXPECT_EQ(screen(1), key);  // each one its own read
    }
    EXPECT_TRUE(serial_command_queue.size() == 0);
    type("\n");
    EXPECT_EQ(screen(7), "\r\nok!\r\n");
    // Seeing the answer does not prove that the line is already queued, so the test waits for the
    // flag.
    ASSERT_TRUE(wait_until([] { return serial_command_queue.flagged(); }));
    EXPECT_EQ(queued(), std::vector<std::string>{"M105\n"});
}

TEST_F(SerialConsoleTest, TextAfterTheNewlineOfARead)
{
    open_console();
    type("G28\ntrailing text");
    // The first seven bytes back are the answer itself: "G28" came in the same read as its newline
    // and is not echoed, unlike keys that arrive before the newline.
    EXPECT_EQ(screen(7), "\r\nok!\r\n");
    ASSERT_TRUE(wait_until([] { return serial_command_queue.size() == 1; }));
    // The rest of that read is dropped: the next line starts afresh.
    type("M1\n");
    EXPECT_EQ(screen(7), "\r\nok!\r\n");
    ASSERT_TRUE(wait_until([] { return serial_command_queue.size() == 2; }));
    EXPECT_EQ(queued(), (std::vector<std::string>{"G28\n", "M1\n"}));
}

// The limit counts the newline: 254 characters plus the newline make 255 bytes and are queued,
// while 255 characters make 256 and are refused.
TEST_F(SerialConsoleTest, ALineLongerThan255BytesIsRefusedWhole)
{
    const struct {
        size_t length;
        bool queued;
    } cases[] = {{254, true}, {255, false}, {300, false}};  // the newline is the line's last byte
    open_console();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // Typed in pieces that each reach the console as a read of their own.
        std::string line = "G1 X" + std::string(c.length - 4, '1');
        // A line of 254 goes out as pieces of 100, 100 and 54, so the console has to add up the
        // length over several reads.
        for (size_t at = 0; at < line.size(); at += 100) {
            std::string piece = line.substr(at, 100);
            type(piece);
            EXPECT_EQ(screen(piece.size()), piece);
        }
        type("\n");
        if (c.queued) {
            EXPECT_EQ(screen(7), "\r\nok!\r\n");
            ASSERT_TRUE(wait_until([] { return serial_command_queue.size() == 1; }));
            EXPECT_EQ(queued(), std::vector<std::string>{line + "\n"});
        } else {
            EXPECT_EQ(screen(17), "\r\nline too long\r\n");
        }
        // The next line is taken whole.
        type("M105\n");
        EXPECT_EQ(screen(7), "\r\nok!\r\n");
        ASSERT_TRUE(wait_until([] { return serial_command_queue.size() >= 1; }));
        // The exact comparison also shows that no part of a refused line was queued or stuck to
        // the front of this one.
        EXPECT_EQ(queued(), std::vector<std::string>{"M105\n"});
    }
}

TEST_F(SerialConsoleTest, TheWiFiKeyStaysOutOfTheLog)
{
    open_console();
    type("M8821 homenet s3cret-key-77\n");
    EXPECT_EQ(screen(7), "\r\nok!\r\n");
    ASSERT_TRUE(wait_until([] { return serial_command_queue.size() == 1; }));
    EXPECT_EQ(queued(), std::vector<std::string>{"M8821 homenet s3cret-key-77\n"});
    // Without this flag the test would pass even if the console logged nothing at all.
    bool noted = false;
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find("s3cret-key-77"), std::string::npos) << line;
        EXPECT_EQ(line.find("homenet"), std::string::npos) << line;
        noted = noted || line.find("console line: M8821 (words withheld)") != std::string::npos;
    }
    EXPECT_TRUE(noted);
}

TEST_F(SerialConsoleTest, RepliesGoToTheConsoleWhileItIsOpen)
{
    int before = console_fd();
    SerialConsole* console = open_console();
    console_reply_info("Must home axis first");
    // The console adds the "[Info] " prefix and the line end: 7 + 20 + 2 = 29 bytes.
    EXPECT_EQ(screen(29), "[Info] Must home axis first\r\n");
    console->stop();
    console->stop();  // a second stop does nothing
    // Stopping hands replies back to the descriptor that was in use before the console opened.
    EXPECT_EQ(console_fd(), before);
}

TEST_F(SerialConsoleTest, APortThatCannotBeSetUp)
{
    const struct {
        const char* name;
        std::string link_to;  // what "/dev/ttyS0" is
        std::string printed;
    } cases[] = {
        {"not a terminal", "/dev/null", "SetParityError\n"},
        {"missing", "/nonexistent/ttyS0", "can't open (/dev/ttyS0)\nSetParityError\n"},
    };
    // The null device opens but has no terminal settings, so only the setup error is printed. The
    // dangling link already fails at the open, which adds the first message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device_remove("/dev/ttyS0");
        ASSERT_EQ(::symlink(c.link_to.c_str(), device_path("/dev/ttyS0").c_str()), 0);
        testing::internal::CaptureStdout();
        int fd = serial_console_open("/dev/ttyS0");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(fd, -1);
    }
    // The module of such a port stops the start with a configuration error.
    ASSERT_TRUE(config.parse_text("[serial_console]\n"));
    testing::internal::CaptureStdout();
    // "/dev/ttyS0" is still the dangling link of the last case.
    EXPECT_THROW(core.printer.create_module("serial_console"), ConfigError);
    testing::internal::GetCapturedStdout();
    ConfigFile other{ConfigFile::USER_CONFIG};
    ASSERT_TRUE(other.parse_text("[serial_console]\nport: /user/console\n"));
    // The printer has to be pointed at the second configuration before the module is created
    // again, or it would read the default port.
    core.printer.set_configfile(&other);
    EXPECT_THROW(core.printer.create_module("serial_console"), ConfigError);
}

TEST(SerialConsoleSettings, RatesAndFormats)
{
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    int port = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(port, 0);
    const struct {
        // Both 57600 and 0 are refused with -1, so a rate outside the supported set is not
        // replaced by a default.
        int rate;
        int result;
    } rates[] = {{115200, 0}, {9600, 0}, {300, 0}, {57600, -1}, {0, -1}};
    for (const auto& r : rates)
        EXPECT_EQ(serial_console_set_speed(port, r.rate), r.result) << r.rate;
    const struct {
        int data_bits;
        int stop_bits;
        char parity;
        int result;
    } formats[] = {{8, 1, 'N', 0}, {7, 2, 'e', 0}, {8, 1, 'O', 0}, {8, 1, 's', 0},
                   {6, 1, 'N', -1}, {8, 3, 'N', -1}, {8, 1, 'X', -1}};
    // Each refused row has one bad field: 6 data bits, 3 stop bits or parity 'X'. The accepted
    // rows mix upper and lower case parity letters.
    for (const auto& f : formats) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(serial_console_set_format(port, f.data_bits, f.stop_bits, f.parity), f.result)
            << f.data_bits << f.stop_bits << f.parity;
        testing::internal::GetCapturedStderr();
    }
    ::close(port);
    ::close(terminal);
    // The settings used here are accepted on a terminal above, so the -1 comes from the
    // descriptor.
    int not_a_terminal = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    EXPECT_EQ(serial_console_set_speed(not_a_terminal, 115200), -1);
    EXPECT_EQ(serial_console_set_format(not_a_terminal, 8, 1, 'N'), -1);
    ::close(not_a_terminal);
}
