// The firmware simulator's machine as the program runs it, driven over a USB
// serial link with raw command texts: a heater held at a duty warms and the
// analog reports show it, outputs appear in the timeline file at their
// clock, a value held past its maximum hold time shuts the firmware down, and
// the control channel pokes faults into the running machine.
#include "host/config_file.h"
#include "host/printer.h"
#include "mcu/serial_link.h"
#include "sim/control_channel.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sys/wait.h>

namespace {

// Each fixture test writes a printer config and a machine config into a temporary root, runs the
// simulator as a process and talks to it over a serial link. start() must come before configure(),
// since it opens the link and installs the handlers that gather reports into vectors under a
// mutex. configure() leaves in now the clock from which later commands are scheduled. Tests wait
// for those vectors to fill, then check the sums, the timeline file or the control channel's
// answers. The last test runs the program alone, without a link.
constexpr double USB_MCU_FREQ = 84000000.0;  // the USB MCU's clock

const char* const SIM_PRINTER = R"([extruder]
heater_pin: PA1
sensor_pin: PA2
sensor_type: EPCOS 100K B57560G104F
)";

// Heats in a second or two.
const char* const MACHINE = R"([extruder]
max_rise: 270
time_constant: 1.0
dead_time: 0.05
)";

// Fractions of a tick are cut off; ticks(0.01) is 840000 and ticks(0.3) is 25200000.
uint64_t ticks(double seconds)
{
    return static_cast<uint64_t>(seconds * USB_MCU_FREQ);
}

class MachineSimTest : public testing::Test {
protected:
    MachineSimTest()
    {
        root.write_file(ConfigFile::USER_CONFIG, SIM_PRINTER);
        root.write_file("/user/mcu_sim.cfg", MACHINE);
    }
    // The link is closed while the mutex and the vectors still exist: they are declared after it,
    // so they are destroyed before it, and its handlers write to them.
    ~MachineSimTest() override { link.close(); }

    void start(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"--outputs", outputs_path};
        args.insert(args.end(), extra.begin(), extra.end());
        sim = start_usb_mcu_sim(MCU_SIM_PATH, "ttyACM0", args);
        ASSERT_TRUE(sim->ready()) << sim->output();
        ASSERT_TRUE(link.open("", 2));
        // Both handlers are in place before configure() asks for reports, so the first report is
        // not missed.
        link.set_response_handler(
            [this](const ParseResult& report) {
                std::lock_guard<std::mutex> lock(mutex);
                sums.push_back(report.int_params.at("3"));
            },
            "78", 1);
        link.set_response_handler(
            [this](const ParseResult& report) {
                std::lock_guard<std::mutex> lock(mutex);
                shutdown_reasons.push_back(report.int_params.at("sid"));
            },
            "68", 0);
    }
    // The heater's output (PA1, software PWM with a 10 ms cycle) and its
    // sensor's input (PA2) configured, the sensor reporting every 0.3 s.
    void configure(double max_hold)
    {
        for (const std::string& text : {std::string("18 1=2"),
                                        "21 id=0 2=1 3=0 4=0 5=" + std::to_string(ticks(max_hold)),
                                        "43 id=0 2=" + std::to_string(ticks(0.01)), std::string("51 id=1 2=2"),
                                        std::string("02 1=1")})
            link.send(text, 0, 0);
        now = clock();
        // The start time goes out as the low 32 bits of the clock. The 8 and the 32760 agree with
        // the 8 * 4095 that an open sensor is expected to report.
        link.send("24 id=1 2=" + std::to_string(static_cast<uint32_t>(now + ticks(0.2))) + " 3=" +
                      std::to_string(ticks(0.001)) + " 4=8 5=" + std::to_string(ticks(0.3)) + " 6=0 7=32760 8=0",
                  0, 0);
    }
    // The cast to 32 unsigned bits keeps a clock past 2^31, about 25.6 s at 84 MHz, from turning
    // into a huge number if it were widened from a negative one.
    uint64_t clock()
    {
        ParseResult reply = link.send_and_wait("40", "71");
        return static_cast<uint32_t>(reply.int_params.at("1"));
    }
    std::vector<int> sums_so_far()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sums;
    }
    size_t report_count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sums.size();
    }
    std::vector<std::string> output_lines()
    {
        std::ifstream file(outputs_path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    TempDeviceRoot root;
    std::string outputs_path = root.host_path() + "/outputs.txt";
    std::unique_ptr<SimProcess> sim;
    Printer printer;
    SerialLink link{[this](const std::string& reason) { printer.enter_shutdown_with_reason(reason); }};
    uint64_t now = 0;
    std::mutex mutex;
    std::vector<int> sums;
    std::vector<int> shutdown_reasons;
};

TEST_F(MachineSimTest, AHeaterHeldAtADutyWarmsAndItsAnalogReportsFall)
{
    start();
    configure(5.0);
    // The full 64-bit value is kept for the timeline check below, while the command carries its
    // low 32 bits; the two agree until the clock passes 2^32, about 51 s from zero.
    uint64_t on_at = now + ticks(0.1);
    // The on-time equals the whole 840000-tick cycle, so the output switches on once and stays on,
    // and the timeline gains a single line.
    link.send("63 id=0 2=" + std::to_string(static_cast<uint32_t>(on_at)) + " 3=" + std::to_string(ticks(0.01)), 0, 0);
    // The seventh report is due about 0.2 + 6 * 0.3 = 2.0 s after now, well inside the 5 s hold,
    // so the heater needs no refresh.
    ASSERT_TRUE(wait_until([this] { return report_count() >= 7; }, 10.0)) << sim->output();
    std::vector<int> found = sums_so_far();
    EXPECT_GT(found.front(), 30000) << "about 25 °C at first";
    EXPECT_LT(found.back(), found.front() / 2) << "well above 100 °C two seconds later";
    // Starting at 2 leaves the first pair uncompared; from the second report on, each sum must be
    // below the one before.
    for (size_t i = 2; i < found.size(); ++i)
        EXPECT_LT(found[i], found[i - 1]) << i;

    std::vector<std::string> lines = output_lines();
    ASSERT_EQ(lines.size(), 2u) << sim->output();
    EXPECT_EQ(lines[1], "tty " + std::to_string(on_at) + " oid=0 pin=PA1 value=1") << "at its clock";
    std::string status = sim_control_request("status");
    EXPECT_EQ(status.rfind("extruder=", 0), 0u) << status;
}

TEST_F(MachineSimTest, FaultsPokedThroughTheControlChannelChangeTheReadings)
{
    start();
    configure(5.0);
    ASSERT_TRUE(wait_until([this] { return report_count() >= 1; }, 10.0)) << sim->output();
    // Each fault is lifted before the next is set, so a reading shows one fault at a time.
    const struct {
        const char* command;
        int sum;  // of every report after it; -1: a healthy reading near 25 °C
    } steps[] = {
        {"open-sensor extruder", 8 * 4095},
        {"open-sensor extruder off", -1},
        {"short-sensor extruder", 0},
        {"short-sensor extruder off", -1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.command);
        ASSERT_EQ(sim_control_request(step.command), "ok");
        size_t seen = report_count();
        // Two more reports are awaited because the first may hold samples taken before the fault
        // changed; the second is sampled wholly after it.
        ASSERT_TRUE(wait_until([&] { return report_count() >= seen + 2; }, 10.0));
        int last = sums_so_far().back();
        if (step.sum >= 0)
            EXPECT_EQ(last, step.sum);
        else
            EXPECT_NEAR(last, 31288, 100);
    }
    EXPECT_EQ(sim_control_request("open-sensor hotend").rfind("error no heater named hotend", 0), 0u);
    EXPECT_EQ(sim_control_request("shutdown-after 1").rfind("error", 0), 0u) << "not a run-time fault";
    EXPECT_EQ(sim_control_request("temperature extruder").substr(0, 3), "25.");
}

TEST_F(MachineSimTest, AValueNotRefreshedWithinItsMaximumHoldShutsTheFirmwareDown)
{
    start();
    configure(0.3);
    // Nothing refreshes this value, so the 0.3 s hold given to configure() runs out.
    link.send("62 id=0 2=1", 0, 0);
    ASSERT_TRUE(wait_until([this] {
        std::lock_guard<std::mutex> lock(mutex);
        return !shutdown_reasons.empty();
    }, 10.0)) << sim->output();
    EXPECT_EQ(shutdown_reasons[0], 3);
    std::vector<std::string> lines = output_lines();
    // One line precedes the two output changes, on and then off.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("value=1"), std::string::npos);
    EXPECT_NE(lines[2].find("value=0"), std::string::npos) << "dropped to its shutdown value";
}

TEST_F(MachineSimTest, FaultsOfTheCommandLineAndTheMachineFileHoldFromTheStart)
{
    // This replaces the fixture's machine file and must come before start(), which launches the
    // simulator.
    root.write_file("/user/mcu_sim.cfg", std::string(MACHINE) + "\n[faults]\nshort-sensor: extruder\n");
    start();
    configure(5.0);
    ASSERT_TRUE(wait_until([this] { return report_count() >= 1; }, 10.0)) << sim->output();
    // The very first sum is checked, so a fault that took hold only later would fail.
    EXPECT_EQ(sums_so_far()[0], 0);
}

// The root holds no printer config, so the machine has no extruder to put the fault on, and the
// program must exit by itself with status 2.
TEST(MachineSimProgram, RefusesAFaultOnAHeaterTheMachineLacks)
{
    TempDeviceRoot root;
    SimProcess sim(MCU_SIM_PATH, {"--root", root.host_path(), "--no-ring", "--tty", "ttyACM0", "--open-sensor",
                                  "extruder"});
    EXPECT_FALSE(sim.ready());
    int status = sim.stop();
    // WIFEXITED tells a normal exit from death by a signal, for which the exit code means nothing.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << sim.output();
    EXPECT_NE(sim.output().find("no heater named extruder"), std::string::npos) << sim.output();
}

}  // namespace
