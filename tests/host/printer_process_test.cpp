// The printer program as a whole, under a temporary device root with the
// stand-in devices, driven through the operator channel.
#include "platform/device_path.h"
#include "sim/devices/device_layout.h"
#include "sim/operator/operator_channel.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

// The constructor fills the root before start() launches the program, so a test can still change
// the devices in between, as the one without a watchdog does.
struct PrinterProcessTest : ::testing::Test {
    TempDeviceRoot root;

    PrinterProcessTest()
    {
        EXPECT_TRUE(sim_lay_out_store(PRINTER_RESOURCES));
        EXPECT_TRUE(sim_lay_out_devices());
    }

    std::unique_ptr<SimProcess> start() { return std::make_unique<SimProcess>(PRINTER_EXECUTABLE, std::vector<std::string>{}, "586 fdm start"); }

    // Waits until the operator channel answers a status (the UI loop runs).
    static std::string wait_for_status(double timeout)
    {
        // The deadline is checked only between requests, so a slow last request can overrun the
        // timeout. The steady clock is used because changes to the system time do not move it.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string status = operator_request("status", 500);
            if (!status.empty())
                return status;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Empty means the time ran out, which callers test for.
        return "";
    }

    // Reads the whole log on each round, so text written before the call counts too. Wait for text
    // that only the awaited step writes.
    bool wait_for_log(const std::string& text, double timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
        while (std::chrono::steady_clock::now() < deadline) {
            if (root.read_file("/mnt/UDISK/log").find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

// Reads the record as pairs of a word and a number and keeps the numbers that follow "keepalive":
// "timeout 10 keepalive 1500 keepalive 2700" gives {1500, 2700}. Reading stops at the first pair
// that does not fit, and the times found so far are returned.
std::vector<long long> keepalive_times(const std::string& watchdog_record)
{
    std::vector<long long> times;
    std::istringstream in(watchdog_record);
    std::string word;
    long long ms;
    while (in >> word >> ms)
        if (word == "keepalive")
            times.push_back(ms);
    return times;
}

} // namespace

TEST_F(PrinterProcessTest, BootsToTheUiLoopAndKeepsTheWatchdogAlive)
{
    auto printer = start();
    ASSERT_TRUE(printer->ready()) << printer->output();
    std::string status = wait_for_status(20);
    EXPECT_NE(status.find("host=ready"), std::string::npos) << status;
    EXPECT_NE(status.find("shutdown=0"), std::string::npos) << status;
    ASSERT_TRUE(wait_for_log("fdm 2 start 3.0.3", 5));
    // Long enough for at least two keepalives that are a little over a second apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    std::string record = root.read_file("/dev/watchdog");
    // rfind from position 0 can match only at the very start, so the timeout must be set before
    // the first keepalive.
    EXPECT_EQ(record.rfind("timeout 10\n", 0), 0u) << record;
    std::vector<long long> times = keepalive_times(record);
    // With fewer than two times the loop below would compare nothing and pass.
    ASSERT_GE(times.size(), 2u) << record;
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GT(times[i] - times[i - 1], 1000) << record;
    // The test prints were copied into the store under the root.
    EXPECT_TRUE(device_file_exists("/mnt/UDISK/test model/Shark Beer Bottle Opener-12m.gcode"));
}

TEST_F(PrinterProcessTest, OperatorLinesRunOnTheHostInOrderAndM112ShutsDownOnce)
{
    auto printer = start();
    ASSERT_FALSE(wait_for_status(20).empty()) << printer->output();
    for (const char* line : {"M117 one", "M117 two", "M117 three"})
        EXPECT_EQ(operator_request(std::string("gcode ") + line), "ok");
    // Waiting for the last line is enough. Had an earlier one not run by then, its find would give
    // npos, the largest size_t, and the order checks below would fail.
    ASSERT_TRUE(wait_for_log("manual control cmd : M117 three", 5));
    std::string log = root.read_file("/mnt/UDISK/log");
    size_t one = log.find("[command_controller][27][Info]");
    size_t a = log.find("manual control cmd : M117 one"), b = log.find("manual control cmd : M117 two"),
           c = log.find("manual control cmd : M117 three");
    EXPECT_NE(one, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);

    EXPECT_EQ(operator_request("gcode M112"), "ok");
    EXPECT_EQ(operator_request("gcode M112"), "ok");
    // The reply to M112 does not tell that the shutdown has run, so the status is polled until it
    // shows or 5 seconds have passed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (operator_request("status").find("shutdown=1") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(operator_request("status").find("shutdown=1"), std::string::npos);
    ASSERT_TRUE(wait_for_log("manual control cmd : M112", 5));
    // Gives a second shutdown time to reach the log; read at once, the log could lack it and the
    // check would pass too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    log = root.read_file("/mnt/UDISK/log");
    // The shutdown path ran once although M112 came twice.
    size_t first = log.find("shutdown: M112");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("shutdown: M112", first + 1), std::string::npos) << log;
}

TEST_F(PrinterProcessTest, WithoutAWatchdogTheProcessEndsWithStatusMinusOne)
{
    // Has to come after the constructor has laid out the devices and before the program starts.
    device_remove("/dev/watchdog");
    auto printer = start();
    ASSERT_TRUE(printer->wait_exit(30)) << printer->output();
    int status = printer->stop();
    // WEXITSTATUS has a meaning only after a normal exit, not after a signal.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    // An exit status keeps only its low 8 bits, so -1 arrives as 255.
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_NE(printer->output().find("Watchdog device not enabled.\n"), std::string::npos);
}
