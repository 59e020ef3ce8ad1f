// What the screen says when the printer stops, on the running printer and
// the firmware simulator, read through "ui texts" as a person reads it: an
// MCU that reports its shutdown (kill -USR1 of mcu-sim), an MCU that falls
// silent (kill -STOP), and a printer started again on an MCU that shut down
// while no printer ran (the printer killed mid-heating). Each time the
// shutdown's fault box gives the host's own reason with the button that
// restarts the printer, and no heater check blames a sensor for the lost
// MCU. Each box is kept in shutdown-screens/ beside the test program.
#include "tests/app/print_machine_fixture.h"
#include "tests/app/touch_screen_driver.h"

#include "platform/device_path.h"
#include "sim/control_channel.h"
#include "sim/unix_line_request.h"
#include "tests/support/case_name.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

using namespace touch_screen;

const char* const SHUTDOWN_RESTART = "Confirm and restart";
const char* const SENSOR_FAULTS[] = {"Nozzle NTC abnormal, please check it and wiring",
                                     "Hotbed NTC abnormal, please check it and wiring"};

// The simulator's own view of its outputs ("extruder=T/POWER ..."), asked
// directly: it answers whether a printer runs or not.
std::string sim_status()
{
    std::string answer;
    unix_line_request(device_path(SIM_CONTROL_SOCKET), "status", 2000, &answer);
    return answer;
}

double sim_nozzle_power()
{
    const std::string status = sim_status();
    const size_t at = status.find("extruder=");
    const size_t slash = status.find('/', at);
    return at == std::string::npos || slash == std::string::npos ? -1.0 : std::stod(status.substr(slash + 1));
}

template <typename Base>
struct ShutdownScreenFixture : PrintMachineFixture<Base> {
    ShutdownScreenFixture() { lay_out_pictures(this->root); }

    // The shutdown's box with its reason and its restart button; no sensor
    // fault, neither in a box nor in the log.
    void expect_the_shutdown_box(const std::string& reason, const std::string& shot)
    {
        ASSERT_TRUE(wait_field("shutdown", "1", 60)) << ask("status");
        ASSERT_TRUE(wait_shows(reason, 30)) << ask("status") << "\n" << texts();
        EXPECT_TRUE(shows(SHUTDOWN_RESTART)) << texts();
        ASSERT_TRUE(wait_passes(3));
        keep_screenshot("shutdown-screens", shot);
        // The MCU's last readings go stale 5 s after it stopped: a check
        // that judged them would report a sensor fault within a second more.
        EXPECT_FALSE(wait_until(
            [this] { return this->root.read_file("/mnt/UDISK/log").find("[verify_heater]") != std::string::npos; }, 8,
            100))
            << this->root.read_file("/mnt/UDISK/log");
        // The button restarts the printer (recorded on this machine); no
        // other box waited behind the shutdown's.
        tap_text_when_shown(SHUTDOWN_RESTART);
        ASSERT_TRUE(wait_gone(SHUTDOWN_RESTART)) << texts();
        EXPECT_TRUE(wait_until(
            [this] {
                return this->root.read_file("/var/log/recorded-commands.log").find("reboot") != std::string::npos;
            },
            10, 50));
        ASSERT_TRUE(wait_passes(5));
        const std::string after = texts();
        for (const char* fault : SENSOR_FAULTS)
            EXPECT_EQ(after.find(fault), std::string::npos) << after;
    }
};

struct StopCase {
    const char* name;
    int signal;
    const char* reason;
};

struct McuStopScreenProcessTest : ShutdownScreenFixture<::testing::TestWithParam<StopCase>> {
    ~McuStopScreenProcessTest() override
    {
        // A stopped simulator ends as any other once it runs again.
        if (mcu != nullptr)
            mcu->send_signal(SIGCONT);
    }
};

TEST_P(McuStopScreenProcessTest, TheScreenShowsTheShutdownsOwnReason)
{
    start_machine();
    ASSERT_TRUE(mcu->send_signal(GetParam().signal));
    expect_the_shutdown_box(GetParam().reason, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Mcu, McuStopScreenProcessTest,
                         ::testing::Values(StopCase{"mcu-shut-down", SIGUSR1, "MCU 'mcu' shut down (reason 2)"},
                                           StopCase{"mcu-silent", SIGSTOP, "Lost communication with MCU 'mcu'"}),
                         case_name<StopCase>);

struct RestartScreenProcessTest : ShutdownScreenFixture<::testing::Test> {};

TEST_F(RestartScreenProcessTest, APrinterStartedOnAShutDownMcuShowsWhyAndWhatToDo)
{
    start_machine();
    EXPECT_EQ(run("M104 S200"), std::vector<std::string>{"ok"});
    ASSERT_TRUE(wait_until([] { return sim_nozzle_power() > 0.0; }, 30, 50)) << sim_status();
    // Killed while it heats: the MCU holds the heater past its longest hold
    // time and shuts itself down (its heater off), with no printer to tell.
    ASSERT_TRUE(printer->send_signal(SIGKILL));
    ASSERT_TRUE(printer->wait_exit(30));
    printer.reset();
    ASSERT_TRUE(wait_until([] { return sim_nozzle_power() == 0.0; }, 30, 50)) << sim_status();

    printer = std::make_unique<SimProcess>(PRINTER_EXECUTABLE, printer_options, "586 fdm start");
    ASSERT_TRUE(wait_until([] { return operator_request("status", 500).find("host=ready") == 0; }, 120, 50))
        << printer->output();
    EXPECT_NE(ask("status").find("shutdown=1 mcu=shutdown"), std::string::npos) << ask("status");
    expect_the_shutdown_box("MCU 'mcu' shut down (reason 3)", "restart-on-shut-down-mcu");
}

} // namespace
